// Reads each archive named on the command line with java.util.zip: front to
// back with ZipInputStream (local headers, data descriptors, content and CRC
// checked by the stream), printing "stream <hex name> <bytes read> <size>" per
// entry, then goes through its central directory with ZipFile, reading each
// entry below 1 GiB again (CRC checked here), printing "file <hex name> <size>".
import java.io.BufferedInputStream;
import java.io.FileInputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.Enumeration;
import java.util.HexFormat;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipInputStream;

public class ZipCheck {
    public static void main(String[] args) throws Exception {
        byte[] buffer = new byte[1 << 16];
        for (String path : args) {
            System.out.println("archive " + path);
            try (ZipInputStream in = new ZipInputStream(new BufferedInputStream(new FileInputStream(path), 1 << 16))) {
                for (ZipEntry entry; (entry = in.getNextEntry()) != null; ) {
                    long read = 0;
                    for (int n; (n = in.read(buffer)) > 0; ) read += n;
                    print("stream", entry, read);
                }
            }
            try (ZipFile zip = new ZipFile(path)) {
                for (Enumeration<? extends ZipEntry> all = zip.entries(); all.hasMoreElements(); ) {
                    ZipEntry entry = all.nextElement();
                    // Large entries were read whole by the stream above; reading
                    // the rest here checks that their offsets resolve.
                    if (entry.getSize() < (1L << 30)) {
                        CRC32 crc = new CRC32();
                        try (InputStream in = zip.getInputStream(entry)) {
                            for (int n; (n = in.read(buffer)) > 0; ) crc.update(buffer, 0, n);
                        }
                        if (crc.getValue() != entry.getCrc()) throw new Exception("CRC mismatch in " + entry.getName());
                    }
                    print("file", entry);
                }
            }
        }
    }

    private static String hexName(ZipEntry entry) {
        return HexFormat.of().formatHex(entry.getName().getBytes(StandardCharsets.UTF_8));
    }

    private static void print(String how, ZipEntry entry, long read) {
        System.out.println(how + " " + hexName(entry) + " " + read + " " + entry.getSize());
    }

    private static void print(String how, ZipEntry entry) {
        System.out.println(how + " " + hexName(entry) + " " + entry.getSize());
    }
}
