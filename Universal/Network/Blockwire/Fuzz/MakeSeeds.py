#!/usr/bin/env python3
"""Seeds of the iSCSI fuzz targets: target byte streams and security-stage
texts laid out from RFC 7143 (independently of the initiator's headers).

usage: MakeSeeds.py PDU-FOLDER CHAP-FOLDER
"""
import os
import struct
import sys

ISID = bytes(6)  # the fuzz target's port has an ISID of zeros


def keys(pairs):
    return b"".join(f"{k}={v}".encode() + b"\0" for k, v in pairs)


def pdu(header, data=b""):
    header = bytearray(header)
    header[5:8] = len(data).to_bytes(3, "big")
    return bytes(header) + data + bytes((4 - len(data) % 4) % 4)


def login_response(csg, nsg, transit, data, statsn, tsih=0, status=0):
    h = bytearray(48)
    h[0] = 0x23
    h[1] = (0x80 if transit else 0) | (csg << 2) | (nsg if transit else 0)
    h[8:14] = ISID
    h[14:16] = struct.pack(">H", tsih)
    h[16:20] = struct.pack(">I", 1)  # the initiator's task tag
    h[24:36] = struct.pack(">III", statsn, 1, 16)
    h[36] = status
    return pdu(h, data)


ANSWERS = keys([("HeaderDigest", "None"), ("DataDigest", "None"), ("ErrorRecoveryLevel", "0"),
                ("InitialR2T", "No"), ("ImmediateData", "Yes"), ("MaxRecvDataSegmentLength", "8192"),
                ("MaxBurstLength", "262144"), ("FirstBurstLength", "65536"), ("MaxConnections", "1"),
                ("DataPDUInOrder", "Yes"), ("DataSequenceInOrder", "Yes"), ("DefaultTime2Wait", "2"),
                ("DefaultTime2Retain", "20"), ("MaxOutstandingR2T", "1")])


def data_in(datasn, offset, data, statsn=None):
    h = bytearray(48)
    h[0] = 0x25
    if statsn is not None:
        h[1] = 0x81
        h[24:28] = struct.pack(">I", statsn)
    h[16:20] = struct.pack(">I", 1)
    h[20:24] = struct.pack(">I", 0xFFFFFFFF)
    h[28:48] = struct.pack(">IIIII", 1, 16, datasn, offset, 0)
    return pdu(h, data)


def r2t(r2tsn, offset, length, statsn):
    h = bytearray(48)
    h[0], h[1] = 0x31, 0x80
    h[16:24] = struct.pack(">II", 1, 7)
    h[24:48] = struct.pack(">IIIIII", statsn, 1, 16, r2tsn, offset, length)
    return pdu(h)


def scsi_response(statsn, status=0, sense=b""):
    h = bytearray(48)
    h[0], h[1], h[3] = 0x21, 0x80, status
    h[16:20] = struct.pack(">I", 1)
    h[24:36] = struct.pack(">III", statsn, 2, 17)
    return pdu(h, struct.pack(">H", len(sense)) + sense if sense else b"")


def main():
    pdus, chap = sys.argv[1], sys.argv[2]
    os.makedirs(pdus, exist_ok=True)
    os.makedirs(chap, exist_ok=True)
    challenge = "0x" + bytes(range(16)).hex().upper()
    seeds = {
        "login-plain": b"\x70" + login_response(0, 1, True, keys([("TargetPortalGroupTag", "1"),
                                                                  ("AuthMethod", "None")]), 5)
        + login_response(1, 3, True, ANSWERS, 6, tsih=9),
        "login-chap": b"\x72" + login_response(0, 1, False, keys([("TargetPortalGroupTag", "1"),
                                                                  ("AuthMethod", "CHAP")]), 5)
        + login_response(0, 1, False, keys([("CHAP_A", "5"), ("CHAP_I", "7"), ("CHAP_C", challenge)]), 6)
        + login_response(0, 1, True, b"", 7) + login_response(1, 3, True, ANSWERS, 8, tsih=9),
        "login-mutual": b"\x14" + login_response(0, 1, False, keys([("TargetPortalGroupTag", "1"),
                                                                    ("AuthMethod", "CHAP")]), 5)
        + login_response(0, 1, False, keys([("CHAP_A", "5"), ("CHAP_I", "7"), ("CHAP_C", challenge)]), 6)
        + login_response(0, 1, True, keys([("CHAP_N", "quil-target"), ("CHAP_R", "0x" + "AB" * 16)]), 7),
        "login-redirect": b"\x40" + login_response(0, 1, False, keys([("TargetAddress", "10.0.0.5:3261,1")]), 5,
                                                   status=1),
        "read": b"\x31" + data_in(0, 0, bytes(8192)) + data_in(1, 8192, bytes(8192), statsn=1),
        "write": b"\x39" + r2t(0, 65536, 16384, 1) + scsi_response(1),
        "sense": b"\x51" + scsi_response(1, 2, bytes([0x70, 0, 6]) + bytes(15)),
    }
    for name, stream in seeds.items():
        with open(os.path.join(pdus, name), "wb") as out:
            out.write(stream)
    texts = {
        "step0-none": bytes([0 | 0 << 2]) + keys([("TargetPortalGroupTag", "1"), ("AuthMethod", "None")]),
        "step0-chap": bytes([1 | 0 << 2]) + keys([("TargetPortalGroupTag", "1"), ("AuthMethod", "CHAP")]),
        "step2": bytes([1 | 2 << 2]) + keys([("CHAP_A", "5"), ("CHAP_I", "7"), ("CHAP_C", challenge)]),
        "step2-base64": bytes([2 | 2 << 2]) + keys([("CHAP_A", "5"), ("CHAP_I", "255"), ("CHAP_C", "0bAAECAw==")]),
        "step3": bytes([1 | 3 << 2]),
        "step4": bytes([2 | 4 << 2]) + keys([("CHAP_N", "quil-target"), ("CHAP_R", "0x" + "AB" * 16)]),
    }
    for name, text in texts.items():
        with open(os.path.join(chap, name), "wb") as out:
            out.write(text)


if __name__ == "__main__":
    main()
