#!/usr/bin/env python3
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
"""Forged signatures against `hosttool check`, judged by osslsigncode.

Each DLL is signed with a throwaway self-signed certificate made here, then changed as someone
without the key would change it: code changed and the digests inside the signature brought in
line with it, data appended, a second signature, the signature of another file, a certificate
byte changed, the table grown or shrunk, the signature cut short. `osslsigncode verify` (with
the certificate as its only trusted root) is the judge: every copy it refuses, check must refuse
with exit status 2 and one line; every copy it accepts, check must accept. The table of outcomes
is printed.
"""

import argparse
import concurrent.futures
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile

# --- PE -----------------------------------------------------------------------------------


class Pe:
    """Offsets of the fields a signature depends on."""

    def __init__(self, data):
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        self.optional = pe + 24
        self.checksum_at = self.optional + 64
        self.directory_at = self.optional + 96 + 4 * 8
        self.headers_end = struct.unpack_from("<I", data, self.optional + 60)[0]
        count = struct.unpack_from("<H", data, pe + 6)[0]
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        self.code_at = None
        for i in range(count):
            header = self.optional + optional_size + 40 * i
            size, at = struct.unpack_from("<II", data, header + 16)
            flags = struct.unpack_from("<I", data, header + 36)[0]
            if self.code_at is None and size and flags & 0x20:  # code
                self.code_at = at + 64


def table(data):
    pe = Pe(data)
    return struct.unpack_from("<II", data, pe.directory_at)


def set_table(data, at, size):
    data = bytearray(data)
    struct.pack_into("<II", data, Pe(data).directory_at, at, size)
    return bytes(data)


def pe_checksum(data):
    at = Pe(data).checksum_at
    padded = data + b"\0" * (len(data) % 2)
    total = 0
    for i in range(0, len(padded), 2):
        if at <= i < at + 4:
            continue
        total += padded[i] | padded[i + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def with_checksum(data, zero=False):
    data = bytearray(data)
    struct.pack_into("<I", data, Pe(data).checksum_at, 0 if zero else pe_checksum(bytes(data)))
    return bytes(data)


def image_digest(data, end):
    """The Authenticode digest of a file whose sections follow one another (these DLLs)."""
    pe = Pe(data)
    sha = hashlib.sha256()
    sha.update(data[: pe.checksum_at])
    sha.update(data[pe.checksum_at + 4 : pe.directory_at])
    sha.update(data[pe.directory_at + 8 : end])
    return sha.digest()


# --- DER ----------------------------------------------------------------------------------


def der_read(data, at):
    """(tag, header length, contents length) of the element at `at`."""
    tag, first = data[at], data[at + 1]
    if first < 0x80:
        return tag, 2, first
    count = first & 0x7F
    return tag, 2 + count, int.from_bytes(data[at + 2 : at + 2 + count], "big")


def der_length(length):
    if length < 0x80:
        return bytes([length])
    raw = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(raw)]) + raw


class Node:
    """A DER element; constructed ones keep their children, so that they can be re-encoded."""

    def __init__(self, data, at=0):
        self.tag, header, length = der_read(data, at)
        self.size = header + length
        body = data[at + header : at + header + length]
        self.children = None
        if self.tag & 0x20:
            self.children = []
            offset = 0
            while offset < length:
                child = Node(body, offset)
                self.children.append(child)
                offset += child.size
        else:
            self.body = bytes(body)

    def encode(self):
        body = b"".join(c.encode() for c in self.children) if self.children is not None else self.body
        return bytes([self.tag]) + der_length(len(body)) + body


def signed_data(pkcs7):
    """The SignedData SEQUENCE of a ContentInfo."""
    return pkcs7.children[1].children[0]


def signer_info(pkcs7):
    return signed_data(pkcs7).children[-1].children[0]


def certificate_node(pkcs7, subject=None):
    certificates = next(c for c in signed_data(pkcs7).children if c.tag == 0xA0).children
    return next(c for c in certificates if subject is None or subject in c.encode())


OID_MESSAGE_DIGEST = bytes.fromhex("06092a864886f70d010904")
OID_NESTED_SIGNATURE = bytes.fromhex("060a2b060104018237020401")


# --- The signed file: its certificate table and the PKCS#7 signature in it -----------------


class Signed:
    def __init__(self, data):
        self.data = data
        self.table_at, self.table_size = table(data)
        self.length = struct.unpack_from("<I", data, self.table_at)[0]
        self.pkcs7 = data[self.table_at + 8 : self.table_at + self.length]
        _, header, length = der_read(self.pkcs7, 0)
        self.pkcs7 = self.pkcs7[: header + length]  # without the entry's padding
        self.content_at = None

    def body(self):
        return self.data[: self.table_at]

    def with_pkcs7(self, pkcs7, body=None):
        """The file with another signature in a table of one entry, padded to 8 bytes."""
        body = self.body() if body is None else body
        entry = struct.pack("<IHH", 8 + len(pkcs7), 0x200, 2) + pkcs7
        entry += b"\0" * (-len(entry) % 8)
        return with_checksum(set_table(body + entry, len(body), len(entry)))


def indirect_content(pkcs7_bytes):
    """Where the SpcIndirectDataContent lies in the PKCS#7 bytes: (start, header, end)."""
    # ContentInfo > [0] > SignedData > version, digestAlgorithms, contentInfo > OID, [0] > SEQ
    at = 0
    _, header, _ = der_read(pkcs7_bytes, at)
    at += header  # into ContentInfo
    _, header, length = der_read(pkcs7_bytes, at)
    at += header + length  # past the OID
    _, header, _ = der_read(pkcs7_bytes, at)
    at += header  # into [0]
    _, header, _ = der_read(pkcs7_bytes, at)
    at += header  # into SignedData
    for _ in range(2):  # version, digestAlgorithms
        _, header, length = der_read(pkcs7_bytes, at)
        at += header + length
    _, header, _ = der_read(pkcs7_bytes, at)
    at += header  # into contentInfo
    _, header, length = der_read(pkcs7_bytes, at)
    at += header + length  # past the OID
    _, header, _ = der_read(pkcs7_bytes, at)
    at += header  # into [0]
    _, header, length = der_read(pkcs7_bytes, at)
    return at, header, at + header + length


def replace_once(data, old, new):
    assert len(old) == len(new) and data.count(old) == 1, "the bytes to replace are not unique"
    return data.replace(old, new)


# --- The forgeries: each from the signed file, another signed file and the unsigned one -----


def code_changed(s):
    data = bytearray(s.data)
    data[Pe(data).code_at] ^= 0x01
    return bytes(data)


def forge_code(s, other, unsigned):
    return with_checksum(code_changed(s))


def forge_file_digest(s, other, unsigned):
    """The issue's forgery: code changed, the file digest inside the signed content replaced."""
    changed = code_changed(s)
    old = image_digest(s.data, s.table_at)
    new = image_digest(changed, s.table_at)
    return with_checksum(Signed(changed).with_pkcs7(replace_once(s.pkcs7, old, new), changed[: s.table_at]))


def forge_message_digest(s, other, unsigned):
    """As above, and the messageDigest signed attribute replaced by the new content's digest."""
    changed = code_changed(s)
    old = image_digest(s.data, s.table_at)
    pkcs7 = replace_once(s.pkcs7, old, image_digest(changed, s.table_at))
    start, header, end = indirect_content(s.pkcs7)
    old_md = hashlib.sha256(s.pkcs7[start + header : end]).digest()
    new_md = hashlib.sha256(pkcs7[start + header : end]).digest()
    pkcs7 = replace_once(pkcs7, old_md, new_md)
    return Signed(changed).with_pkcs7(pkcs7, changed[: s.table_at])


def appended(size, text, zero_checksum):
    def forge(s, other, unsigned):
        extra = (b"appended" * size)[:size] if text else b"\0" * size
        return with_checksum(s.data + extra, zero=zero_checksum)

    return forge


def forge_grown_table(s, other, unsigned):
    """Eight zero bytes appended and counted in the table's size."""
    return with_checksum(set_table(s.data + b"\0" * 8, s.table_at, s.table_size + 8))


def forge_grown_table_text(s, other, unsigned):
    data = s.data + b"appended"
    return with_checksum(set_table(data, s.table_at, s.table_size + 8))


def forge_shrunk_table(s, other, unsigned):
    """The table's size 8 bytes short of the file's end."""
    return with_checksum(set_table(s.data, s.table_at, s.table_size - 8))


def forge_shrunk_file(s, other, unsigned):
    """The last 8 bytes cut off, the table's size made to match (its entry still longer)."""
    return with_checksum(set_table(s.data[:-8], s.table_at, s.table_size - 8))


def entry_length(delta):
    def forge(s, other, unsigned):
        data = bytearray(s.data)
        struct.pack_into("<I", data, s.table_at, s.length + delta)
        return with_checksum(bytes(data))

    return forge


def forge_truncated(s, other, unsigned):
    """The signature cut short by 100 bytes, every length in the table made to match."""
    return s.with_pkcs7(s.pkcs7[:-100])


def entry_field(offset, value):
    def forge(s, other, unsigned):
        data = bytearray(s.data)
        struct.pack_into("<H", data, s.table_at + offset, value)
        return with_checksum(bytes(data))

    return forge


def forge_second_entry(s, other, unsigned):
    """The file's own signature twice in its table."""
    entry = s.data[s.table_at :]
    return with_checksum(set_table(s.data + entry, s.table_at, 2 * len(entry)))


def forge_second_entry_other(s, other, unsigned):
    """Another file's signature after the file's own."""
    entry = other.data[other.table_at :]
    return with_checksum(set_table(s.data + entry, s.table_at, s.table_size + len(entry)))


def forge_other_signature(s, other, unsigned):
    """Another file's signature on this file."""
    padded = unsigned + b"\0" * (-len(unsigned) % 8)
    return other.with_pkcs7(other.pkcs7, padded)


def forge_nested_other(s, other, unsigned):
    """Another file's signature nested in this file's own as an unsigned attribute."""
    pkcs7 = Node(s.pkcs7)
    signer = signer_info(pkcs7)
    values = b"\x31" + der_length(len(other.pkcs7)) + other.pkcs7
    body = OID_NESTED_SIGNATURE + values
    attribute = Node(b"\x30" + der_length(len(body)) + body)
    unsigned_attributes = Node(b"\xa1\x00")
    unsigned_attributes.children = [attribute]
    signer.children.append(unsigned_attributes)
    return s.with_pkcs7(pkcs7.encode())


def certificate_byte(where, subject=None):
    """A byte of an embedded certificate changed (the one whose encoding holds `subject`, else
    the first): in its subject, its key or its signature."""

    def forge(s, other, unsigned):
        pkcs7 = Node(s.pkcs7)
        certificate = certificate_node(pkcs7, subject)
        tbs = certificate.children[0]
        if where == "signature":
            target = certificate.children[2]
            index = len(target.body) - 5
        elif where == "key":
            target = tbs.children[6].children[1]  # subjectPublicKeyInfo's BIT STRING
            index = len(target.body) - 40
        else:  # the subject's common name
            target = tbs.children[5].children[-1].children[0].children[1]
            index = len(target.body) - 1
        body = bytearray(target.body)
        body[index] ^= 0x01
        target.body = bytes(body)
        encoded = pkcs7.encode()
        assert len(encoded) == len(s.pkcs7)
        return s.with_pkcs7(encoded)

    return forge


def forge_signature_value(s, other, unsigned):
    """A byte of the signature over the signed attributes changed."""
    pkcs7 = Node(s.pkcs7)
    value = next(c for c in signer_info(pkcs7).children if c.tag == 0x04)
    body = bytearray(value.body)
    body[len(body) // 2] ^= 0x01
    value.body = bytes(body)
    return s.with_pkcs7(pkcs7.encode())


def forge_attribute_order(s, other, unsigned):
    """The digest in the signed attributes changed, and nothing else brought in line."""
    start, header, end = indirect_content(s.pkcs7)
    digest = hashlib.sha256(s.pkcs7[start + header : end]).digest()
    changed = bytes([digest[0] ^ 1]) + digest[1:]
    return s.with_pkcs7(replace_once(s.pkcs7, digest, changed))


# Forgeries whose entry length stops short of the zero padding that ends the table.
PADDING_LEFT_OUT = {"WIN_CERTIFICATE length 1 less"}

FORGERIES = [
    ("untouched", lambda s, o, u: s.data),
    ("code byte changed, checksum recomputed", forge_code),
    ("code byte changed, file digest in the signed content replaced", forge_file_digest),
    ("... and the messageDigest signed attribute replaced too", forge_message_digest),
    ("messageDigest signed attribute changed alone", forge_attribute_order),
    ("signature value changed", forge_signature_value),
] + [
    (
        "%d %s bytes appended, checksum %s" % (size, "text" if text else "zero", "zeroed" if zero else "recomputed"),
        appended(size, text, zero),
    )
    for size in (1, 7, 8, 512)
    for text in (False, True)
    for zero in (False, True)
] + [
    ("8 zero bytes appended inside a grown table", forge_grown_table),
    ("8 text bytes appended inside a grown table", forge_grown_table_text),
    ("table size 8 bytes short of the end", forge_shrunk_table),
    ("last 8 bytes cut off, table size to match", forge_shrunk_file),
    ("WIN_CERTIFICATE length 8 more", entry_length(8)),
    ("WIN_CERTIFICATE length 8 less", entry_length(-8)),
    ("WIN_CERTIFICATE length 1 less", entry_length(-1)),
    ("signature cut short by 100 bytes, lengths to match", forge_truncated),
    ("WIN_CERTIFICATE type X.509", entry_field(6, 1)),
    ("WIN_CERTIFICATE revision 1.0", entry_field(4, 0x100)),
    ("its own signature twice in the table", forge_second_entry),
    ("another file's signature after its own", forge_second_entry_other),
    ("another file's signature in place of its own", forge_other_signature),
    ("another file's signature nested in its own", forge_nested_other),
    ("certificate byte changed: subject name", certificate_byte("subject")),
    ("certificate byte changed: public key", certificate_byte("key")),
    ("certificate byte changed: its signature", certificate_byte("signature")),
]


# --- Running the judges ------------------------------------------------------------------


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", **kwargs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--openssl", required=True)
    parser.add_argument("--osslsigncode", required=True)
    parser.add_argument("--hosttool", required=True)
    parser.add_argument("--dll", required=True, action="append", dest="dlls")
    parser.add_argument("wine_run", nargs="+", help="the command that runs a Windows program")
    args = parser.parse_args()

    failures = []
    rows = []
    said = run([args.osslsigncode, "--version"])
    found = re.search(r"osslsigncode (\d+)\.(\d+)", said.stdout + said.stderr)
    oss_version = (int(found.group(1)), int(found.group(2))) if found else (0, 0)
    with tempfile.TemporaryDirectory(prefix="signature_forgeries_") as work:
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        made = run([args.openssl, "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes",
                    "-days", "1", "-subj", "/CN=ZRK forgery test signature",
                    "-addext", "extendedKeyUsage=codeSigning", "-keyout", key, "-out", cert])
        if made.returncode != 0:
            print(made.stderr, file=sys.stderr)
            return 1
        signed = {}
        unsigned = {}
        for dll in args.dlls:
            name = os.path.basename(dll)
            out = os.path.join(work, "signed-" + name)
            result = run([args.osslsigncode, "sign", "-certs", cert, "-key", key, "-h", "sha256",
                          "-in", dll, "-out", out])
            if result.returncode != 0:
                print(result.stdout, result.stderr, file=sys.stderr)
                return 1
            signed[name] = Signed(open(out, "rb").read())
            unsigned[name] = open(dll, "rb").read()

        jobs = []
        names = list(signed)
        # Untouched copies signed with the other digest algorithms check knows.
        for algorithm in ("sha1", "sha384", "sha512"):
            out = os.path.join(work, "signed-%s-%s" % (algorithm, names[0]))
            result = run([args.osslsigncode, "sign", "-certs", cert, "-key", key, "-h", algorithm,
                          "-in", args.dlls[0], "-out", out])
            if result.returncode != 0:
                print(result.stdout, result.stderr, file=sys.stderr)
                return 1
            jobs.append((names[0], "untouched, signed with " + algorithm.upper(), out, cert))
        # Signed with a certificate that a CA of the test issued, the CA's certificate carried
        # in the signature, and that copy with a byte of the CA's certificate changed.
        ca_key, ca_cert = os.path.join(work, "ca-key.pem"), os.path.join(work, "ca.pem")
        leaf_key, leaf_request = os.path.join(work, "leaf-key.pem"), os.path.join(work, "leaf.csr")
        leaf_cert, chain = os.path.join(work, "leaf.pem"), os.path.join(work, "chain.pem")
        extensions = os.path.join(work, "leaf.ext")
        with open(extensions, "w") as out:
            out.write("extendedKeyUsage=codeSigning\n")
        for command in (
            [args.openssl, "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-days", "1",
             "-subj", "/CN=ZRK forgery test CA", "-keyout", ca_key, "-out", ca_cert],
            [args.openssl, "req", "-new", "-newkey", "rsa:2048", "-nodes",
             "-subj", "/CN=ZRK forgery test issued signature", "-keyout", leaf_key,
             "-out", leaf_request],
            [args.openssl, "x509", "-req", "-in", leaf_request, "-CA", ca_cert, "-CAkey", ca_key,
             "-CAcreateserial", "-days", "1", "-sha256", "-extfile", extensions, "-out", leaf_cert],
        ):
            made = run(command)
            if made.returncode != 0:
                print(made.stderr, file=sys.stderr)
                return 1
        with open(chain, "w") as out:
            out.write(open(leaf_cert).read() + open(ca_cert).read())
        out = os.path.join(work, "signed-issued-" + names[0])
        result = run([args.osslsigncode, "sign", "-certs", chain, "-key", leaf_key, "-h", "sha256",
                      "-in", args.dlls[0], "-out", out])
        if result.returncode != 0:
            print(result.stdout, result.stderr, file=sys.stderr)
            return 1
        jobs.append((names[0], "untouched, signed with a certificate a CA issued", out, ca_cert))
        issued = Signed(open(out, "rb").read())
        path = os.path.join(work, "forged-ca-" + names[0])
        with open(path, "wb") as forged:
            forged.write(certificate_byte("signature", b"test CA0")(issued, None, None))
        jobs.append((names[0], "issued certificate, CA certificate's signature byte changed", path,
                     ca_cert))
        path = os.path.join(work, "forged-leaf-" + names[0])
        with open(path, "wb") as forged:
            forged.write(certificate_byte("signature", b"issued signature")(issued, None, None))
        jobs.append((names[0], "issued certificate, its signature byte changed", path, ca_cert))
        for index, name in enumerate(names):
            other = signed[names[(index + 1) % len(names)]]
            for number, (label, forge) in enumerate(FORGERIES):
                path = os.path.join(work, "forged-%02d-%s" % (number, name))
                with open(path, "wb") as out:
                    out.write(forge(signed[name], other, unsigned[name]))
                jobs.append((name, label, path, cert))

        def judge(job):
            name, label, path, cafile = job
            verify = run([args.osslsigncode, "verify", "-CAfile", cafile, "-in", path])
            said = verify.stdout + verify.stderr
            lines = [l.strip() for l in said.splitlines()]
            # osslsigncode 2.9 ends with "Succeeded" (status 0) for a file whose nested signature
            # it has just found a "MISMATCH!!!" in: that is its own verdict on the digest, and
            # the one taken here.
            accepted = verify.returncode == 0 and "MISMATCH" not in said
            reason = ""
            # An entry length that leaves out the zero padding before the table's end: the PE
            # format pads each entry to 8 bytes with zeros, and osslsigncode 2.9 accepts it;
            # earlier versions (Debian 12's 2.5) refuse it. The signed bytes are all there, so
            # the newer verdict is the one taken.
            if label in PADDING_LEFT_OUT and oss_version < (2, 9) and not accepted:
                accepted = True
                reason = "as osslsigncode 2.9 does; this %d.%d refuses it" % oss_version
            elif verify.returncode == 0 and not accepted:
                reason = "a digest MISMATCH in a nested signature (status 0)"
            elif not accepted:
                reason = next((l for l in lines if "ailure" in l or "Ignoring" in l or "rror" in l),
                              "Failed")
            wine_path = "Z:" + path
            check = run(args.wine_run + [args.hosttool, "check", wine_path], timeout=120)
            return name, label, path, wine_path, accepted, reason, check

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(judge, jobs))

    for name, label, path, wine_path, accepted, reason, check in results:
        err_lines = check.stderr.splitlines()
        line = (err_lines[0] if err_lines else check.stdout.splitlines()[0] if check.stdout else "")
        line = line.replace("hosttool: " + wine_path + ": ", "")
        if accepted:
            verdict = "accepts" + (" (" + reason + ")" if reason else "")
        else:
            verdict = "refuses: " + reason
        rows.append((name, label, verdict, check.returncode, line))
        if accepted:
            if check.returncode != 0 or "signed by" not in check.stdout:
                failures.append("%s, %s: osslsigncode accepts it, check says (%d) %s%s"
                                % (name, label, check.returncode, check.stdout, check.stderr))
        elif (check.returncode != 2 or check.stdout != "" or len(err_lines) != 1
              or not err_lines[0].startswith("hosttool: " + wine_path + ": ")):
            failures.append("%s, %s: osslsigncode refuses it, check says (%d) %s%s"
                            % (name, label, check.returncode, check.stdout, check.stderr))
        if label.startswith("untouched") and not accepted:
            failures.append("%s: osslsigncode refuses the untouched signed copy: %s" % (name, reason))

    print("| DLL | forgery | osslsigncode verify | check exit | check's line |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| %s | %s | %s | %d | %s |" % row)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
