// Reads each archive named on the command line twice with java.util.zip:
// front to back with ZipInputStream (local headers, data descriptors, CRC
// checked by the stream) and through the central directory with ZipFile (CRC
// computed here). Prints "stream|file <hex name> <bytes read> <size>" per entry.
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
                    CRC32 crc = new CRC32();
                    long read = 0;
                    try (InputStream in = zip.getInputStream(entry)) {
                        for (int n; (n = in.read(buffer)) > 0; ) {
                            crc.update(buffer, 0, n);
                            read += n;
                        }
                    }
                    if (crc.getValue() != entry.getCrc()) throw new Exception("CRC mismatch in " + entry.getName());
                    print("file", entry, read);
                }
            }
        }
    }

    private static void print(String how, ZipEntry entry, long read) {
        String name = HexFormat.of().formatHex(entry.getName().getBytes(StandardCharsets.UTF_8));
        System.out.println(how + " " + name + " " + read + " " + entry.getSize());
    }
}
