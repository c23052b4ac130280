#pragma once

#include "opensslowners.h"

#include <utility>

// A private key with its certificate, both owned: destroying the pair frees
// them. Not copyable; move a member out to keep it longer.
struct KeyPair
{
    KeyPair() = default;
    KeyPair(openssl::PkeyPtr privateKey, openssl::X509Ptr certificate)
        : privateKey(std::move(privateKey)), certificate(std::move(certificate))
    {
    }

    openssl::PkeyPtr privateKey;
    openssl::X509Ptr certificate;
};
