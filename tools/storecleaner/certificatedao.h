#pragma once

#include <string>
#include <vector>

// One "HSM" row of the desktop application's certificate table.
struct Certificate
{
    int id = 0;
    std::string certificate; // Base64 of the certificate's DER
    std::string identifier;
    std::string common_name;
    std::string psc;
    std::string serial;
};

class CertificateDAO
{
public:
    // The cloud certificates the database lists, in row order.
    static std::vector<Certificate> getLocalCertificates();
};
