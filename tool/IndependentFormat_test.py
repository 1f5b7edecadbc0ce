#!/usr/bin/env python3
"""Journals of both kinds made and read from the format's description alone,
without the program's code: Python's hashlib for MD5 and SHA-256,
argon2-cffi for Argon2id and the cryptography package for AES-128-ECB.
velk-tool must read what this writes, and this must read what velk-tool's
rekey --harden writes.

    IndependentFormat_test.py VELK_TOOL WORK_DIR
"""
import hashlib
import json
import os
import struct
import subprocess
import sys

try:
    from argon2.low_level import Type, hash_secret_raw
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError as missing:  # the packages of scripts/install-deps.sh
    print("SKIP: %s" % missing)
    sys.exit(77)

SIGNATURE = b"VELK-JOURNAL-REC"
DAY_TEXT_TYPE = 0x00836ACA
GROWTH_RESERVE = 256
MAGIC = b"VELK-KEY"
PASSWORD = "Grüße, ganz und gar 📖"

velk_tool, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def legacy_key(password):
    # MD5 of the first N bytes of the UTF-16LE form, N its count of units.
    units = password.encode("utf-16-le")
    return hashlib.md5(units[: len(units) // 2]).digest()


def hardened_key(password, memory_kib, passes, lanes, salt):
    return hash_secret_raw(password.encode("utf-8"), salt, time_cost=passes, memory_cost=memory_kib,
                           parallelism=lanes, hash_len=16, type=Type.ID, version=19)


def preamble(memory_kib, passes, lanes, salt):
    first = MAGIC + struct.pack("<HHI", 1, 1, 0)
    body = first + first + struct.pack("<III", memory_kib, passes, lanes) + salt
    return body + hashlib.sha256(body).digest()[:4]


def read_rule(head):
    # The kind from the first 32 bytes; the rule from the first 64.
    if len(head) < 32 or head[:16] != head[16:32] or head[:8] != MAGIC:
        return None
    assert hashlib.sha256(head[:60]).digest()[:4] == head[60:64], "the check value"
    version, function = struct.unpack("<HH", head[8:12])
    assert (version, function) == (1, 1)
    memory_kib, passes, lanes = struct.unpack("<III", head[32:44])
    return memory_kib, passes, lanes, head[44:60]


def aes(key, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.ECB())
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(data) + worker.finalize()


def day_key(year, day_of_year):  # day_of_year counted from 0
    return (year << 16) | day_of_year


def records(days):
    out = b""
    for key, text in days:
        data = text.encode("utf-8") + b"\0"
        allocated = (len(data) + 15) // 16 * 16 + GROWTH_RESERVE
        header = SIGNATURE + struct.pack("<IIIII", key, DAY_TEXT_TYPE, 0, allocated, len(data))
        header += b"\0" * 16 + struct.pack("<I", 1) + b"\0" * 8
        out += header + data + b"\0" * (allocated - len(data))
    return out


def read_days(path, password):
    raw = open(path, "rb").read()
    rule = read_rule(raw[:64])
    key = hardened_key(password, *rule) if rule else legacy_key(password)
    plain = aes(key, raw[64 if rule else 0:], False)
    days, at = {}, 0
    while at + 64 <= len(plain):
        assert plain[at:at + 16] == SIGNATURE, "no signature at %d" % at
        key_of_day, kind, number, allocated, length = struct.unpack("<IIIII", plain[at + 16:at + 36])
        (flags,) = struct.unpack("<I", plain[at + 52:at + 56])
        if flags & 1 and kind == DAY_TEXT_TYPE and number == 0:
            days[key_of_day] = plain[at + 64:at + 64 + length - 1].decode("utf-8")
        at += 64 + allocated
    return rule, days


def velk_tool_run(*arguments, secrets=PASSWORD + "\n"):
    return subprocess.run([velk_tool, *arguments], input=secrets.encode("utf-8"), capture_output=True)


DAYS = [(day_key(2024, 0), "Neujahr"), (day_key(2024, 59), "ein Schalttag, 29. Februar"),
        (day_key(2025, 364), "Silvester: Grüße 📖\nzwei Zeilen")]
EXPECTED = [{"date": "2024-01-01", "dayKey": DAYS[0][0], "text": DAYS[0][1]},
            {"date": "2024-02-29", "dayKey": DAYS[1][0], "text": DAYS[1][1]},
            {"date": "2025-12-31", "dayKey": DAYS[2][0], "text": DAYS[2][1]}]

# A hardened journal written here opens in velk-tool, and so does a legacy one.
salt = bytes(range(0x30, 0x40))
hardened = os.path.join(work, "hardened.db")
with open(hardened, "wb") as out:
    out.write(preamble(1024, 2, 2, salt) + aes(hardened_key(PASSWORD, 1024, 2, 2, salt), records(DAYS), True))
legacy = os.path.join(work, "legacy.db")
with open(legacy, "wb") as out:
    out.write(aes(legacy_key(PASSWORD), records(DAYS), True))
for path in (hardened, legacy):
    exported = velk_tool_run("export", "--format", "json", "--password-fd", "0", path)
    check(exported.returncode == 0, "export of %s: %s" % (path, exported.stderr.decode()))
    if exported.returncode == 0:
        check(json.loads(exported.stdout) == EXPECTED, "export of %s: %s" % (path, exported.stdout.decode()))
verified = velk_tool_run("verify", "--password-fd", "0", hardened)
check(verified.returncode == 0 and b"Hardened key: Argon2id, 1 MiB, 2 passes, 2 lanes" in verified.stdout,
      "verify: " + verified.stdout.decode() + verified.stderr.decode())
wrong = velk_tool_run("export", "--password-fd", "0", hardened, secrets="Grüße, ganz und gar 📗\n")
check(wrong.returncode == 2, "the last character counts: %d" % wrong.returncode)

# What velk-tool's rekey --harden writes is read here from the description.
rekeyed = velk_tool_run("rekey", "--harden", "--password-fd", "0", "--new-password-fd", "0", legacy,
                        secrets=PASSWORD + "\n" + PASSWORD + "\n")
check(rekeyed.returncode == 0, "rekey --harden: " + rekeyed.stderr.decode())
rule, days = read_days(legacy, PASSWORD)
check(rule is not None and rule[:3] == (256 * 1024, 3, 4), "the rule of rekey --harden: %r" % (rule,))
check(days == dict(DAYS), "the days after rekey --harden: %r" % days)

print("FAIL" if failures else "PASS")
sys.exit(1 if failures else 0)
