# Reads each archive named on the command line with Python's zipfile: every
# entry is read whole, which checks its CRC. Prints "archive <path>", then
# "<hex name> <bytes read> <size>" per entry. An argument "skip-large:<path>"
# leaves entries of 1 GiB or more unread ("unread" for the bytes read).
import sys
import zipfile

LARGE = 1 << 30

for argument in sys.argv[1:]:
    skip_large = argument.startswith("skip-large:")
    path = argument.removeprefix("skip-large:")
    print("archive", path)
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            if skip_large and info.file_size >= LARGE:
                print(info.filename.encode("utf-8").hex(), "unread", info.file_size)
                continue
            read = 0
            # Reads of 64 KiB: zipfile is much slower with larger ones.
            with archive.open(info) as entry:
                while chunk := entry.read(1 << 16):
                    read += len(chunk)
            print(info.filename.encode("utf-8").hex(), read, info.file_size)
