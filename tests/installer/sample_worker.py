# A worker module for the bootstrap tests: main() notes that it ran, how it was built and the
# arguments it saw in the file named by WORKER_MARKER.
import os
import sys


def main():
    with open(os.environ["WORKER_MARKER"], "w") as out:
        out.write("compiled " + " ".join(sys.argv[1:]))
