# Reads each archive named on the command line with Python's zipfile: every
# entry is read whole, which checks its CRC. Prints "archive <path>", then
# "<hex name> <bytes read> <size>" per entry.
import sys
import zipfile

for path in sys.argv[1:]:
    print("archive", path)
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            read = 0
            with archive.open(info) as entry:
                while chunk := entry.read(1 << 20):
                    read += len(chunk)
            print(info.filename.encode("utf-8").hex(), read, info.file_size)
