#!/usr/bin/env python3
"""Moves one file over loopback QUIC twice in one run: with bench_quic's bulk transfer
(one thread, and the server on a thread of its own) and with Debian's ngtcp2 example
client and server (HTTP/3 over GnuTLS, two processes). Prints medians and the ratios.

    bench/quic_vs_ngtcp2_examples.py [--bench build/release/bench/bench_quic] [--mib 256] [--runs 3]
"""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def udp_port_bound(port):
    with open("/proc/net/udp") as table:
        return any(line.split()[1].endswith(":%04X" % port) for line in table.readlines()[1:])


def make_certificate(folder):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert


def example_pair_mbps(server, client, folder, name, size, runs):
    key, cert = make_certificate(folder)
    port = free_udp_port()
    proc = subprocess.Popen([server, "-q", "-d", folder, "127.0.0.1", str(port), key, cert],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not udp_port_bound(port):
            if proc.poll() is not None or time.monotonic() > deadline:
                sys.exit("the ngtcp2 example server did not start")
            time.sleep(0.05)
        url = "https://127.0.0.1:%d/%s" % (port, name)
        fetch = [client, "-q", "--exit-on-all-streams-close", "127.0.0.1", str(port), url]
        # One untimed fetch to disk shows the whole file arrives.
        download = os.path.join(folder, "download")
        os.mkdir(download)
        subprocess.run(fetch[:-3] + ["--download", download] + fetch[-3:], check=True, stdout=subprocess.DEVNULL)
        got = os.path.getsize(os.path.join(download, name))
        shutil.rmtree(download)
        if got != size:
            sys.exit("the ngtcp2 example client fetched %d of %d bytes" % (got, size))
        rates = []
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(fetch, check=True, stdout=subprocess.DEVNULL)
            rates.append(size / (time.perf_counter() - start) / 1e6)
        return rates
    finally:
        proc.terminate()
        proc.wait()


def ours_mbps(bench, path, runs):
    env = dict(os.environ, TOVRICK_BENCH_FILE=path)
    out = subprocess.run([bench, "--benchmark_filter=BM_BulkFile", "--benchmark_repetitions=%d" % runs,
                          "--benchmark_format=json"], env=env, check=True, capture_output=True, text=True).stdout
    rates = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        if "error_message" in run:
            sys.exit("bench_quic: " + run["error_message"])
        threads = run["name"].split("threads:")[1].split("/")[0]
        rates.setdefault(threads, []).append(run["quic_MBps"])
    return rates


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=os.path.join(here, "..", "build", "release", "bench", "bench_quic"))
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    server = shutil.which("gtlsserver") or shutil.which("gtlsserver", path="/usr/sbin")
    client = shutil.which("gtlsclient")
    if not server or not client:
        sys.exit("the ngtcp2 example pair is missing: apt-get install ngtcp2-server ngtcp2-client")
    if not os.access(args.bench, os.X_OK):
        sys.exit("no bench_quic at %s: build the release preset first" % args.bench)

    size = args.mib << 20
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    with tempfile.TemporaryDirectory() as folder:
        name = "payload.bin"
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        pair = example_pair_mbps(server, client, folder, name, size, args.runs)
        ours = ours_mbps(args.bench, path, args.runs)
    print("load average after:  %.2f %.2f %.2f" % os.getloadavg())

    pair_median = statistics.median(pair)
    print("ngtcp2 example pair: median %.0f MB/s of %s" % (pair_median, ", ".join("%.0f" % r for r in pair)))
    for threads, rates in sorted(ours.items()):
        median = statistics.median(rates)
        print("ours, %s thread(s): median %.0f MB/s of %s; ratio %.2f" %
              (threads, median, ", ".join("%.0f" % r for r in rates), median / pair_median))


if __name__ == "__main__":
    main()
