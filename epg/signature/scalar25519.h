// Scalars of Ed25519: integers modulo the order L = 2^252 +
// 27742317777372353535851937790883648493 of the base point's group
// (RFC 8032, section 5.1), as 32 bytes little-endian.
#ifndef EPG_SCALAR25519_H
#define EPG_SCALAR25519_H

// True when the 32-byte little-endian integer is below L: the only encodings
// of S a signature may carry (RFC 8032, 5.1.7).
bool scIsCanonical(const unsigned char s[32]);
// A 64-byte little-endian integer (a SHA-512 digest) reduced modulo L.
void scReduce(unsigned char out[32], const unsigned char wide[64]);

#endif
