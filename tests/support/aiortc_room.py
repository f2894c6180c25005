"""A scriptable WebRTC receiver standing in for the room.

Reads the offer from the file named by argv[1], prints {"answer": sdp} as one
JSON line, receives for argv[2] seconds, asks for a keyframe (PLI) once
argv[3] video frames were decoded (0: never), then prints one JSON line with
what it decoded and the feedback it sent. For sound past its first half
second it also reports each channel's level (RMS in thousandths of full
scale) and pitch (rising zero crossings per second).
"""
import asyncio
import json
import sys

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc import rtcrtpreceiver

# Host candidates on loopback only: the test runs in a network namespace
# where loopback is all there is.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

feedback = {"nacks": 0, "nacked_packets": 0, "plis": 0}
_send_nack = rtcrtpreceiver.RTCRtpReceiver._send_rtcp_nack
_send_pli = rtcrtpreceiver.RTCRtpReceiver._send_rtcp_pli


async def counting_nack(self, media_ssrc, lost):
    feedback["nacks"] += 1
    feedback["nacked_packets"] += len(lost)
    await _send_nack(self, media_ssrc, lost)


async def counting_pli(self, media_ssrc):
    feedback["plis"] += 1
    await _send_pli(self, media_ssrc)


class SoundMeter:
    """Level and pitch of each channel of the decoded sound."""

    def __init__(self):
        self.samples = 0
        self.squares = [0.0, 0.0]
        self.rising = [0, 0]
        self.last = [0.0, 0.0]

    def add(self, frame):
        data = frame.to_ndarray().reshape(-1).astype("float64") / 32768.0
        channels = len(frame.layout.channels)
        for c in range(min(channels, 2)):
            x = data[c::channels]
            self.squares[c] += float((x * x).sum())
            self.rising[c] += int(((x[1:] >= 0) & (x[:-1] < 0)).sum()) + int(self.last[c] < 0 <= x[0])
            self.last[c] = float(x[-1])
        self.samples += len(data) // channels

    def report(self, entry, rate=48000):
        if not self.samples:
            return
        for c, name in enumerate(["left", "right"]):
            entry["rms_" + name] = int(1000 * (self.squares[c] / self.samples) ** 0.5)
            entry["hz_" + name] = int(self.rising[c] * rate / self.samples)


meter = SoundMeter()

rtcrtpreceiver.RTCRtpReceiver._send_rtcp_nack = counting_nack
rtcrtpreceiver.RTCRtpReceiver._send_rtcp_pli = counting_pli


async def main():
    offer_path, seconds, pli_after = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    offer = open(offer_path).read()
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    result = {"video": {"frames": 0, "width": 0, "height": 0, "keyframes_asked": 0}, "audio": {"frames": 0},
              "state": ""}
    tasks = []

    async def consume(track, receiver):
        entry = result[track.kind]
        while True:
            try:
                frame = await track.recv()
            except Exception:
                return
            entry["frames"] += 1
            if track.kind == "audio" and entry["frames"] > 25:
                meter.add(frame)
            if track.kind == "video":
                entry["width"], entry["height"] = frame.width, frame.height
                if pli_after and entry["frames"] == pli_after:
                    for ssrc in [s.source for s in receiver.getSynchronizationSources()] or []:
                        await receiver._send_rtcp_pli(ssrc)
                        entry["keyframes_asked"] += 1

    @pc.on("track")
    def on_track(track):
        receiver = next(t.receiver for t in pc.getTransceivers() if t.receiver.track is track)
        tasks.append(asyncio.ensure_future(consume(track, receiver)))

    @pc.on("connectionstatechange")
    def on_state():
        result["state"] = pc.connectionState

    await pc.setRemoteDescription(RTCSessionDescription(sdp=offer, type="offer"))
    await pc.setLocalDescription(await pc.createAnswer())
    print(json.dumps({"answer": pc.localDescription.sdp}), flush=True)
    await asyncio.sleep(seconds)
    result.update(feedback)
    meter.report(result["audio"])
    print(json.dumps(result), flush=True)
    await pc.close()


asyncio.run(main())
