"""Round-trip time of GenRandom(8) through SG_IO under `softtoken run`
(FE 01 + FE 02, including the token's state save). Not part of the tests.

    softtoken init --store /tmp/bench --serial BENCH
    softtoken run --store /tmp/bench -- /usr/bin/python3 tests/softtoken/bench_sgio.py 2000
"""

import sys
import time

from sgclient import SgDevice, gen_random, token_nodes


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    times = []
    with SgDevice(token_nodes()[0]) as d:
        for _ in range(n):
            t = time.perf_counter()
            _, sw = d.transmit(gen_random(8))
            times.append(time.perf_counter() - t)
            assert sw == 0x9000
    times.sort()
    print("GenRandom(8) round trips: %d" % n)
    for q in (0.5, 0.9, 0.99):
        print("  p%-3d %.3f ms" % (int(q * 100), times[int(q * (n - 1))] * 1000))
    print("  max  %.3f ms" % (times[-1] * 1000))


if __name__ == "__main__":
    main()
