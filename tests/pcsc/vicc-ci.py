#!/usr/bin/python3
# Runs Debian 12's /usr/bin/vicc (vsmartcard-vpicc 3.3+dfsg-2), the virtual ISO 7816 card, for our tests, with the
# fixes it needs there:
# 1. its package folder is not on sys.path;
# 2. it imports "Crypto", but Debian's python3-pycryptodome ships "Cryptodome";
# 3. a case-3 APDU to a "seekable" INS (UPDATE BINARY...) without Le crashes it (None > int);
# 4. its BER-TLV packer joins the bytes of a bytes object and fails on every use (SELECT with file control
#    parameters, for one).
# And one addition: with TRESORIX_VICC_STATE set, the card's file system is kept in that file after every command
# and loaded from it at start, so that stopping the card (taking it out) and starting it again (putting it back)
# keeps what was written, as a real card does.
import os, pickle, sys, runpy
sys.path.insert(0, "/usr/lib/python3/site-packages/virtualsmartcard")
import Cryptodome
sys.modules.setdefault("Crypto", Cryptodome)
import virtualsmartcard.VirtualSmartcard as V
import virtualsmartcard.TLVutils as T
import virtualsmartcard.SmartcardFilesystem as F

_fr = V.Iso7816OS.formatResult
V.Iso7816OS.formatResult = lambda self, seekable, le, data, sw, sm: \
    _fr(self, seekable and le is not None, le, data, sw, sm)

def pack(tlv_data, recalculate_length=False):
    result = b""
    for data in tlv_data:
        tag, length, value = data[:3]
        if tag in (0xff, 0x00):
            result += bytes([tag])
            continue
        if not isinstance(value, bytes):
            value = pack(value, recalculate_length)
        if recalculate_length:
            length = len(value)
        t = b""
        while tag > 0:
            t = bytes([tag & 0xff]) + t
            tag >>= 8
        if length < 0x80:
            l = bytes([length])
        else:
            l = length.to_bytes((length.bit_length() + 7) // 8, "big")
            l = bytes([0x80 | len(l)]) + l
        result += t + l + value
    return result
T.pack = pack
T.bertlv_pack = lambda data: pack(data)
F.bertlv_pack = T.bertlv_pack

STATE = os.environ.get("TRESORIX_VICC_STATE")
if STATE:
    _init = V.Iso7816OS.__init__
    def init(self, mf, sam, *args, **kwargs):
        if os.path.exists(STATE):
            with open(STATE, "rb") as f:
                mf = pickle.load(f)
        _init(self, mf, sam, *args, **kwargs)
    V.Iso7816OS.__init__ = init
    _execute = V.Iso7816OS.execute
    def execute(self, msg):
        answer = _execute(self, msg)
        with open(STATE + ".new", "wb") as f:
            pickle.dump(self.mf, f)
        os.replace(STATE + ".new", STATE)
        return answer
    V.Iso7816OS.execute = execute

sys.argv[0] = "/usr/bin/vicc"
runpy.run_path("/usr/bin/vicc", run_name="__main__")
