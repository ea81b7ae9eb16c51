"""The stress run's trace check catches what it is there to catch: a PIN verification whose
challenge another process took, and a file written in pieces with another command between them."""

from stress_run import check_trace

TS = "2026-01-01T00:00:00.000Z STRESS0001"
GEN8 = "80500000000008"


def write_piece(offset, name=b"f1"):
    body = b"\x00\x01" + offset.to_bytes(2, "big") + len(name).to_bytes(2, "big") + name + b"\x00\x01\xAA"
    return "803A0000" + "00" + len(body).to_bytes(2, "big").hex() + body.hex()


def trace_file(tmp_path, pairs):
    path = tmp_path / "trace"
    lines = []
    for name, command, answer in pairs:
        lines += ["%s > %s %s" % (TS, name, command), "%s < %s %s" % (TS, name, answer)]
    path.write_text("\n".join(lines) + "\n")
    return str(path)


def test_unbroken_operations_pass(tmp_path):
    pairs = [("GenRandom", GEN8, "0102030405060708" + "9000"), ("VerifyPin", "80180001000012" + "**" * 18, "9000"),
             ("WriteFile", write_piece(0), "9000"), ("WriteFile", write_piece(192), "9000")]
    assert check_trace(trace_file(tmp_path, pairs)) == (4, [])


def test_interleaved_operations_are_caught(tmp_path):
    pairs = [("GenRandom", GEN8, "0102030405060708" + "9000"), ("GenRandom", GEN8, "1112131415161718" + "9000"),
             ("VerifyPin", "80180001000012" + "**" * 18, "9000"), ("VerifyPin", "80180001000012", "63C9"),
             ("WriteFile", write_piece(0), "9000"), ("WriteFile", write_piece(0, b"f2"), "9000"),
             ("WriteFile", write_piece(192), "9000")]
    _, problems = check_trace(trace_file(tmp_path, pairs))
    assert any("VerifyPin #3 not right after its 8-byte challenge" in p for p in problems)
    assert any("answered 63C9" in p for p in problems)
    assert any("WriteFile #6 at offset 192 does not follow" in p for p in problems)
