// The signing authority's public keys, compiled in. The build generates
// their definitions from the configuration's key files.
#pragma once
#include "crypto.h"

extern const RSAPublicKey FileSignKeyPrimary;   // certificate-table entries
extern const RSAPublicKey FileSignKeyResource;  // resource signatures
extern const RSAPublicKey4096 FileSignKey4096;  // signature trailers, version 1
extern const RSAPublicKey IniSignKey0;          // Setup.ini block, selector 0
extern const RSAPublicKey IniSignKey1;          // Setup.ini block, selector 1
