"""A scriptable WebRTC receiver standing in for the room.

Two ways to drive it:
  aiortc_room.py OFFER_FILE SECONDS PLI_AFTER
      reads the offer from OFFER_FILE, prints {"answer": sdp}, receives for
      SECONDS and prints one JSON line with what it decoded.
  aiortc_room.py --stdin PLI_AFTER
      reads {"offer": sdp} as one JSON line on standard input, prints
      {"answer": sdp}, then {"event": ...} lines while it receives (among
      them {"event": "receiving", "receivers": N} as each starts), until
      {"end": true} or the end of standard input; then one JSON line
      {"result": {...}} with what it decoded.
Either way it asks for a keyframe (PLI) once PLI_AFTER video frames of a track
were decoded (0: never), and sends NACKs for what goes missing. Its result
comes once it has decoded what had arrived by the end (see `drain`), and
says how long that took: {"drain": {"seconds": ..., "settled": true}}; with
--stdin an {"event": "drained", ...} line says the same first. For sound past
its first half second it reports each channel's level (rms_left, rms_right:
RMS in thousandths of full scale) and pitch (hz_left, hz_right: rising zero
crossings per second).
"""
import asyncio
import json
import queue
import sys

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc import rtcrtpreceiver

# Host candidates on loopback only: the tests run in a network namespace
# where loopback is all there is, and the room listens on loopback.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

feedback = {"nacks": 0, "nacked_packets": 0, "plis": 0}
received_bytes = {}  # receiver -> payload bytes
events_wanted = False
_send_nack = rtcrtpreceiver.RTCRtpReceiver._send_rtcp_nack
_send_pli = rtcrtpreceiver.RTCRtpReceiver._send_rtcp_pli
_handle_rtp = rtcrtpreceiver.RTCRtpReceiver._handle_rtp_packet
track_of_receiver = {}


def emit(value):
    print(json.dumps(value), flush=True)


async def counting_nack(self, media_ssrc, lost):
    feedback["nacks"] += 1
    feedback["nacked_packets"] += len(lost)
    await _send_nack(self, media_ssrc, lost)


async def counting_pli(self, media_ssrc):
    feedback["plis"] += 1
    if events_wanted:
        emit({"event": "keyframe_request", "kind": "pli", "track": track_of_receiver.get(id(self), 0)})
    await _send_pli(self, media_ssrc)


async def counting_rtp(self, packet, arrival_time_ms):
    received_bytes[id(self)] = received_bytes.get(id(self), 0) + len(packet.payload)
    await _handle_rtp(self, packet, arrival_time_ms)


# RTP that arrives before a receiver has started is dropped: a busy machine's
# receivers start well after the connection, and a sender can wait for this.
_receive = rtcrtpreceiver.RTCRtpReceiver.receive
receivers_started = []


async def announcing_receive(self, parameters):
    await _receive(self, parameters)
    receivers_started.append(self)
    if events_wanted:
        emit({"event": "receiving", "receivers": len(receivers_started)})


rtcrtpreceiver.RTCRtpReceiver.receive = announcing_receive
rtcrtpreceiver.RTCRtpReceiver._send_rtcp_nack = counting_nack
rtcrtpreceiver.RTCRtpReceiver._send_rtcp_pli = counting_pli
rtcrtpreceiver.RTCRtpReceiver._handle_rtp_packet = counting_rtp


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


class DecoderQueue(queue.Queue):
    """A receiver's encoded frames on their way to its decoder thread,
    counting those put in (by the event loop) and taken (by the decoder),
    and whether the decoder waits for more, done with all it took."""

    def __init__(self):
        super().__init__()
        self.put_in = 0
        self.taken = 0
        self.waiting = False

    def put(self, item, *args, **kwargs):
        self.put_in += 1
        super().put(item, *args, **kwargs)

    def get(self, *args, **kwargs):
        self.waiting = True
        item = super().get(*args, **kwargs)
        self.waiting = False
        self.taken += 1
        return item

    def done_with(self, count):
        """Whether the first `count` frames put in have been decoded."""
        taken = self.taken
        return count == 0 or taken > count or (taken == count and self.waiting)


_receiver_init = rtcrtpreceiver.RTCRtpReceiver.__init__


def receiver_with_counted_queue(self, *args, **kwargs):
    _receiver_init(self, *args, **kwargs)
    self._RTCRtpReceiver__decoder_queue = DecoderQueue()


rtcrtpreceiver.RTCRtpReceiver.__init__ = receiver_with_counted_queue

# A busy machine's receiver falls seconds behind what was sent: datagrams wait
# in the socket, frames for the decoder, decoded frames for our consumers. The
# result waits until what had been sent by the end is counted (20 s at most),
# so that it counts what was sent, not what was handled by a moment: first
# for the datagrams to stop coming (3 s at most: a sender may go on), then
# for the decoders to have decoded every frame that had arrived, and for our
# consumers to have counted it.
ARRIVALS_QUIET_SECONDS = 0.5
ARRIVALS_MOST_SECONDS = 3.0
DRAIN_MOST_SECONDS = 20.0


async def drain(receivers):
    """Waits until the receivers have decoded and counted what had been sent;
    returns how long that took and whether it was within the bound."""
    loop = asyncio.get_running_loop()
    started = loop.time()
    sleep = 0.05

    def waited():
        return loop.time() - started

    last, quiet_since = sum(received_bytes.values()), started
    while waited() < ARRIVALS_MOST_SECONDS:
        await asyncio.sleep(sleep)
        now = sum(received_bytes.values())
        if now != last:
            last, quiet_since = now, loop.time()
        elif loop.time() - quiet_since >= ARRIVALS_QUIET_SECONDS:
            break
    queues = [q for q in (getattr(r, "_RTCRtpReceiver__decoder_queue", None) for r in receivers)
              if isinstance(q, DecoderQueue)]
    arrived = [q.put_in for q in queues]
    while not all(q.done_with(count) for q, count in zip(queues, arrived)):
        if waited() >= DRAIN_MOST_SECONDS:
            return {"seconds": round(waited(), 1), "settled": False}
        await asyncio.sleep(sleep)
    # The decoded frames reach our consumers through the event loop, in order.
    decoded = [r.track._queue for r in receivers if r.track is not None and hasattr(r.track, "_queue")]
    while True:
        await asyncio.sleep(sleep)
        if all(q.empty() for q in decoded):
            return {"seconds": round(waited(), 1), "settled": True}
        if waited() >= DRAIN_MOST_SECONDS:
            return {"seconds": round(waited(), 1), "settled": False}


def codec_name(transceiver):
    for codec in getattr(transceiver, "_codecs", []) or []:
        name = codec.mimeType.split("/")[-1]
        if name.lower() != "rtx":
            return name
    return ""


async def receive(offer, pli_after, until_end):
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    tracks = []  # per video track, in the offer's order
    audio = {"frames": 0, "energy": 0.0, "codec": ""}
    meter = SoundMeter()
    state = {"value": ""}
    tasks = []

    async def consume_video(track, receiver, entry):
        while True:
            try:
                frame = await track.recv()
            except Exception:
                return
            entry["frames"] += 1
            if (entry["width"], entry["height"]) != (frame.width, frame.height) and events_wanted:
                emit({"event": "size", "track": entry["index"], "width": frame.width, "height": frame.height})
            entry["width"], entry["height"] = frame.width, frame.height
            if pli_after and entry["frames"] == pli_after:
                for ssrc in [s.source for s in receiver.getSynchronizationSources()] or []:
                    await receiver._send_rtcp_pli(ssrc)
                    entry["keyframes_asked"] += 1

    async def consume_audio(track):
        while True:
            try:
                frame = await track.recv()
            except Exception:
                return
            audio["frames"] += 1
            samples = frame.to_ndarray().astype("float64") / 32768.0
            if samples.size:
                # As browsers count it: mean square times duration.
                audio["energy"] += float((samples * samples).mean()) * frame.samples / frame.sample_rate
            if audio["frames"] > 25:
                meter.add(frame)

    @pc.on("track")
    def on_track(track):
        transceiver = next(t for t in pc.getTransceivers() if t.receiver.track is track)
        receiver = transceiver.receiver
        if track.kind == "video":
            video_transceivers = [t for t in pc.getTransceivers() if t.kind == "video"]
            index = video_transceivers.index(transceiver)
            track_of_receiver[id(receiver)] = index
            entry = {"index": index, "receiver": receiver, "codec": codec_name(transceiver), "frames": 0,
                     "width": 0, "height": 0, "keyframes_asked": 0}
            tracks.append(entry)
            tracks.sort(key=lambda e: e["index"])
            tasks.append(asyncio.ensure_future(consume_video(track, receiver, entry)))
        else:
            audio["receiver"] = receiver
            audio["codec"] = codec_name(transceiver)
            tasks.append(asyncio.ensure_future(consume_audio(track)))

    @pc.on("connectionstatechange")
    def on_state():
        state["value"] = pc.connectionState
        if events_wanted:
            emit({"event": "state", "state": pc.connectionState})

    await pc.setRemoteDescription(RTCSessionDescription(sdp=offer, type="offer"))
    await pc.setLocalDescription(await pc.createAnswer())
    emit({"answer": pc.localDescription.sdp})
    await until_end()

    receivers = [entry["receiver"] for entry in tracks] + ([audio["receiver"]] if "receiver" in audio else [])
    drained = await drain(receivers)
    if events_wanted:
        emit({"event": "drained", **drained})

    async def lost(receiver):
        lost_packets = 0
        for stats in (await receiver.getStats()).values():
            if stats.type == "inbound-rtp":
                lost_packets += max(stats.packetsLost, 0)
        return lost_packets

    track_results = []
    for entry in tracks:
        track_results.append({"codec": entry["codec"], "frames": entry["frames"], "width": entry["width"],
                              "height": entry["height"], "keyframes_asked": entry["keyframes_asked"],
                              "bytes": received_bytes.get(id(entry["receiver"]), 0),
                              "packets_lost": await lost(entry["receiver"])})
    main = track_results[0] if track_results else {"codec": "", "frames": 0, "width": 0, "height": 0,
                                                   "keyframes_asked": 0, "bytes": 0, "packets_lost": 0}
    audio_receiver = audio.pop("receiver", None)
    audio["bytes"] = received_bytes.get(id(audio_receiver), 0) if audio_receiver else 0
    meter.report(audio)
    result = {"video": main, "tracks": track_results, "audio": audio, "state": state["value"], "drain": drained}
    result.update(feedback)
    await pc.close()
    for task in tasks:
        task.cancel()
    return result


async def from_file(offer_path, seconds, pli_after):
    offer = open(offer_path).read()
    result = await receive(offer, pli_after, lambda: asyncio.sleep(seconds))
    emit(result)


async def from_stdin(pli_after):
    global events_wanted
    events_wanted = True
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    first = await reader.readline()
    if not first:
        return
    offer = json.loads(first)["offer"]

    async def until_end():
        while True:
            line = await reader.readline()
            if not line or json.loads(line).get("end"):
                return

    result = await receive(offer, pli_after, until_end)
    emit({"result": result})


if __name__ == "__main__":
    if sys.argv[1] == "--stdin":
        asyncio.run(from_stdin(int(sys.argv[2])))
    else:
        asyncio.run(from_file(sys.argv[1], float(sys.argv[2]), int(sys.argv[3])))
