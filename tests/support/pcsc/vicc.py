#!/usr/bin/python3
"""Virtual ISO 7816 card for vpcd with a chosen ATR.

Debian ships the emulator's crypto dependency as Cryptodome; the emulator
imports it as Crypto, so it is aliased before the emulator loads.
usage: vicc.py ATR_HEX [PORT]
"""
import sys

import Cryptodome
import Cryptodome.Cipher
import Cryptodome.Hash
import Cryptodome.PublicKey
import Cryptodome.Random
import Cryptodome.Util

for name, module in list(sys.modules.items()):
    if name == "Cryptodome" or name.startswith("Cryptodome."):
        sys.modules["Crypto" + name[len("Cryptodome"):]] = module

sys.path.insert(0, "/usr/lib/python3/site-packages/virtualsmartcard")

from virtualsmartcard.VirtualSmartcard import VirtualICC  # noqa: E402


def main():
    atr = bytes.fromhex(sys.argv[1].replace(" ", ""))
    port = int(sys.argv[2], 0) if len(sys.argv) > 2 else 0x8C7B
    card = VirtualICC(None, "iso7816", "localhost", port)
    card.os.atr = atr
    print("vicc ready", flush=True)
    card.run()


if __name__ == "__main__":
    main()
