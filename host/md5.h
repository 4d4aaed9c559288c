// The host's file digest.
#ifndef HOST_MD5_H
#define HOST_MD5_H

// Writes the 16-byte MD5 digest of the file into 'digest'; 0 on success,
// nonzero when the file cannot be read. 'binary' is 1 for a byte-exact read.
int md5_file(const char* path, int binary, unsigned char* digest);

#endif
