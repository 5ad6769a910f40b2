/* The least a session can do, for comparison: write the bytes of a whole
 * first paint (the file named), then wait for the caller's keys and end.
 * What the benchmark measures with it is the listener's share. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    static char bytes[65536];
    int file = argc > 1 ? open(argv[1], O_RDONLY) : -1;
    ssize_t size = file >= 0 ? read(file, bytes, sizeof bytes) : -1;
    if (size <= 0 || write(1, bytes, (size_t)size) != size)
        return 1;
    return read(0, bytes, sizeof bytes) > 0 ? 0 : 3;
}
