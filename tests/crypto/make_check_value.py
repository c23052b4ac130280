"""Builds a master-password check value without the application's code:
EVP_BytesToKey (SHA-1, 100 rounds) in hashlib, AES-256-CBC by the openssl
command line. Reads the password from OSM_TEST_PASSWORD and prints JSON."""
import base64
import hashlib
import json
import os
import secrets
import string
import subprocess

ALPHABET = string.ascii_uppercase + string.ascii_lowercase + string.digits


def bytes_to_key(data, salt, rounds, length=48):
    out, prev = b"", b""
    while len(out) < length:
        d = hashlib.sha1(prev + data + salt[:8]).digest()
        for _ in range(rounds - 1):
            d = hashlib.sha1(d).digest()
        out += d
        prev = d
    return out[:32], out[32:48]


def main():
    password = os.environ["OSM_TEST_PASSWORD"]
    # As many UTF-8 bytes as the password has UTF-16 code units.
    units = len(password.encode("utf-16-le")) // 2
    data = password.encode("utf-8")[:units]
    token = "".join(secrets.choice(ALPHABET) for _ in range(100 + secrets.randbelow(50)))
    salt = "".join(secrets.choice(ALPHABET) for _ in range(20 + secrets.randbelow(20)))
    key, iv = bytes_to_key(data, salt.encode("utf-8"), 100)
    digest = base64.b64encode(hashlib.sha256(token.encode("utf-8")).digest()).decode()
    plain = (token + ":" + digest).encode("utf-8")
    cryptogram = subprocess.run(
        ["openssl", "enc", "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex()],
        input=plain, stdout=subprocess.PIPE, check=True).stdout
    print(json.dumps({
        "password_checker": base64.b64encode(cryptogram).decode(),
        "salt": salt,
        "key": key.hex(),
        "iv": iv.hex(),
    }))


if __name__ == "__main__":
    main()
