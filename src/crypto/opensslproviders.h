#pragma once

// Loads OpenSSL's "default" and "legacy" providers once per process, so that
// PKCS#12 files made by older tools (RC2, 3DES) open as well as modern ones.
// Answers false when the legacy provider is not available.
bool ensureOpenSslProviders();
