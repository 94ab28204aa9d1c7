/*
 * trust_test_ca.c - adds a CA certificate (a PEM file) to the machine's
 * trusted root store, the way an administrator's tool does on Windows, so
 * that TLS through Schannel accepts the servers it signed.
 *
 * Usage: trust_test_ca CA.pem
 * Exits 0 once the certificate is in the store ("ROOT" of the local
 * machine); prints what failed otherwise.
 */
#include <windows.h>

#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s CA.pem\n", argv[0]);
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    static char pem[65536];
    size_t length = file != NULL ? fread(pem, 1, sizeof pem - 1, file) : 0;
    if (file != NULL) {
        fclose(file);
    }
    if (length == 0) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    static BYTE der[65536];
    DWORD derLength = sizeof der;
    if (!CryptStringToBinaryA(pem, (DWORD)length, CRYPT_STRING_BASE64HEADER, der, &derLength, NULL, NULL)) {
        fprintf(stderr, "%s: not a PEM certificate (error %lu)\n", argv[0], GetLastError());
        return 1;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
    if (store == NULL) {
        fprintf(stderr, "%s: cannot open the ROOT store (error %lu)\n", argv[0], GetLastError());
        return 1;
    }
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, derLength,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    if (!added) {
        fprintf(stderr, "%s: the ROOT store refused the certificate (error %lu)\n", argv[0], GetLastError());
    }
    CertCloseStore(store, 0);
    return added ? 0 : 1;
}
