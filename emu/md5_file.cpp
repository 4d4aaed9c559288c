// The host's file digest, through nettle.
#include <nettle/md5.h>

#include <cstdio>

#include "host/md5.h"

// Returns -1 for a null path or digest, a file that cannot be opened, or a read error; returns 0
// after writing MD5_DIGEST_SIZE bytes to digest.
int md5_file(const char* path, int /*binary*/, unsigned char* digest)
{
    if (!path || !digest)
        return -1;
    FILE* f = fopen(path, "rb");
    if (!f)
        return -1;
    struct md5_ctx ctx;
    md5_init(&ctx);
    unsigned char buf[65536];
    size_t n;
    // The loop ends when fread returns 0, at end of file or on error; ferror below tells the two
    // apart.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        md5_update(&ctx, n, buf);
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed)
        return -1;
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
    return 0;
}
