#!/usr/bin/env python3
"""Capture to first datagram on the wire, read off the loopback device.

Every frame's first RTP packet carries its capture instant in the
abs-capture-time header extension (id 5, NTP UQ32.32). The kernel stamps each
outgoing packet as it leaves for the device; the difference is the time from
the capture stamp to the first datagram of that frame on the wire. Runs until
SIGINT or SIGTERM, then prints one line: frames, p50, p99 and max in ms.
Needs CAP_NET_RAW (the bench runs it as root in a private network namespace).
Usage: first_datagram.py [interface]
"""
import signal
import socket
import struct
import sys

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
SO_TIMESTAMPNS = 35
ABS_CAPTURE_TIME_ID = 5
NTP_UNIX_OFFSET = 2208988800


def abs_capture_time(rtp):
    """The abs-capture-time of an RTP packet in Unix seconds, or None."""
    if len(rtp) < 12 or rtp[0] >> 6 != 2 or not rtp[0] & 0x10:
        return None
    if 72 <= (rtp[1] & 0x7F) <= 76:  # RTCP shares the port
        return None
    at = 12 + 4 * (rtp[0] & 0x0F)
    if len(rtp) < at + 4:
        return None
    profile, words = struct.unpack_from("!HH", rtp, at)
    at += 4
    end = at + 4 * words
    if profile != 0xBEDE or len(rtp) < end:
        return None
    while at < end:
        head = rtp[at]
        if head == 0:
            at += 1
            continue
        element, size = head >> 4, (head & 0x0F) + 1
        if element == 15:
            return None
        if element == ABS_CAPTURE_TIME_ID and size in (8, 16) and at + 1 + 8 <= end:
            (ntp,) = struct.unpack_from("!Q", rtp, at + 1)
            return (ntp >> 32) - NTP_UNIX_OFFSET + (ntp & 0xFFFFFFFF) / 2**32
        at += 1 + size
    return None


def udp_payload(frame):
    """The UDP payload of an Ethernet-framed IPv4 packet, or None."""
    if len(frame) < 14 + 20 or struct.unpack_from("!H", frame, 12)[0] != 0x0800:
        return None
    ip = frame[14:]
    if ip[0] >> 4 != 4 or ip[9] != 17:
        return None
    return ip[(ip[0] & 0x0F) * 4 + 8:]


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(p / 100 * len(sorted_values)))]


def main():
    interface = sys.argv[1] if len(sys.argv) > 1 else "lo"
    sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    sniffer.bind((interface, 0))
    sniffer.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sniffer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    sniffer.settimeout(0.2)  # so that a quiet link still sees the signal
    stop = []
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.append(True))
    print("sniffing", flush=True)
    seen = set()
    latencies = []
    while not stop:
        try:
            frame, ancillary, _, address = sniffer.recvmsg(65536, 64)
        except (InterruptedError, socket.timeout):
            continue
        if address[2] != PACKET_OUTGOING:
            continue
        payload = udp_payload(frame)
        captured = abs_capture_time(payload) if payload else None
        if captured is None or captured in seen:  # a retransmission repeats the stamp
            continue
        seen.add(captured)
        for level, kind, data in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanos = struct.unpack("qq", data[:16])
                latencies.append((seconds + nanos / 1e9 - captured) * 1000)
    latencies.sort()
    if not latencies:
        print("frames 0")
        return
    print(f"frames {len(latencies)} p50 {percentile(latencies, 50):.2f} ms "
          f"p99 {percentile(latencies, 99):.2f} ms max {latencies[-1]:.2f} ms")


if __name__ == "__main__":
    main()
