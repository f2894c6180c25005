// The room's display: shows the pairing code while the room waits, answers
// the client's offer, shows its video tracks and plays its sound, and reports
// what it decodes to the room once a second.
'use strict';

const pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);
const el = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const post = (path, body) =>
  fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

let version = 0;
let current = null; // { id, pc, previous: per-track counters, timer }
let addressRevealed = false;
let lastSnapshot = 0;

// Chromium hides its host addresses until the page has been granted a
// device; the tracks are stopped at once. A browser that asks the person
// first is not waited for long: the answer goes out with what it has.
async function revealAddress() {
  if (addressRevealed) return;
  addressRevealed = true;
  const granted = navigator.mediaDevices.getUserMedia({ video: true })
    .then((stream) => stream.getTracks().forEach((t) => t.stop()))
    .catch(() => {});
  await Promise.race([granted, sleep(2000)]);
}

function showCode(state) {
  const code = state.code || '';
  el('code').textContent = code.length === 6 ? code.slice(0, 3) + ' ' + code.slice(3) : code;
  el('room').textContent = state.room ? 'Room ' + state.room : '';
  el('notice').textContent = state.busy ? 'Another display is showing this room’s share' : '';
}

function videoTransceivers(pc) {
  return pc.getTransceivers().filter((t) => t.receiver.track && t.receiver.track.kind === 'video');
}

async function start(session) {
  await revealAddress();
  const pc = new RTCPeerConnection({ iceServers: [] });
  const videos = el('videos');
  videos.replaceChildren();
  pc.ontrack = (e) => {
    if (e.track.kind === 'audio') {
      const sound = el('sound');
      sound.srcObject = new MediaStream([e.track]);
      sound.play().catch(() => {});
      return;
    }
    const video = document.createElement('video');
    video.autoplay = true;
    video.muted = true;
    video.playsInline = true;
    video.srcObject = new MediaStream([e.track]);
    // In the offer's order, so that the main picture stays on the left.
    video.dataset.mid = e.transceiver.mid || '';
    const after = [...videos.children].find((v) => v.dataset.mid > video.dataset.mid);
    videos.insertBefore(video, after || null);
    video.play().catch(() => {});
  };
  current = { id: session.id, pc, previous: new Map(), timer: null };
  await pc.setRemoteDescription({ type: 'offer', sdp: session.offer });
  await pc.setLocalDescription(await pc.createAnswer());
  await new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') resolve(); };
    setTimeout(resolve, 1000);
  });
  await post('/answer', { page: pageId, session: session.id, sdp: pc.localDescription.sdp });
  document.body.classList.add('sharing');
  const mine = current;
  mine.timer = setInterval(() => { if (current === mine) report(false); }, 1000);
}

// What each track decoded so far, and the status line.
async function measure(session) {
  const pc = session.pc;
  const tracks = [];
  const parts = [];
  const keyframeRequests = [];
  const now = performance.now();
  for (const [index, transceiver] of videoTransceivers(pc).entries()) {
    const stats = await transceiver.receiver.getStats();
    let inbound = null;
    const codecs = new Map();
    stats.forEach((r) => {
      if (r.type === 'inbound-rtp') inbound = r;
      if (r.type === 'codec') codecs.set(r.id, r.mimeType.split('/')[1] || '');
    });
    if (!inbound) continue;
    const track = {
      codec: codecs.get(inbound.codecId) || '',
      frames_decoded: inbound.framesDecoded || 0,
      width: inbound.frameWidth || 0,
      height: inbound.frameHeight || 0,
      bytes: inbound.bytesReceived || 0,
      packets_lost: inbound.packetsLost || 0,
      nacks: inbound.nackCount || 0,
      plis: inbound.pliCount || 0,
      firs: inbound.firCount || 0,
    };
    // Rates are measured over the span since the last measurement; the
    // first has none, and a span too short to tell keeps the last rates
    // and its start.
    const before = session.previous.get(index);
    const seconds = before ? (now - before.at) / 1000 : 0;
    let rates = before ? before.rates : null;
    if (seconds > 0.2) {
      const fps = (track.frames_decoded - before.frames) / seconds;
      const kbps = ((track.bytes - before.bytes) * 8) / 1000 / seconds;
      rates = `${fps.toFixed(1)} fps ${Math.round(kbps)} kbps`;
    }
    for (let i = before ? before.plis : 0; i < track.plis; ++i) keyframeRequests.push({ track: index, kind: 'pli' });
    for (let i = before ? before.firs : 0; i < track.firs; ++i) keyframeRequests.push({ track: index, kind: 'fir' });
    const spanned = !before || seconds > 0.2;
    session.previous.set(index, {
      at: spanned ? now : before.at,
      frames: spanned ? track.frames_decoded : before.frames,
      bytes: spanned ? track.bytes : before.bytes,
      plis: track.plis,
      firs: track.firs,
      rates,
    });
    tracks.push(track);
    parts.push(`${track.codec} ${track.width}x${track.height} ${rates || 'fps and kbps still measuring'}, ` +
               `${track.packets_lost} packets lost`);
  }
  const audio = { codec: '', packets: 0, bytes: 0, energy: 0, duration: 0 };
  for (const receiver of pc.getReceivers()) {
    if (!receiver.track || receiver.track.kind !== 'audio') continue;
    const stats = await receiver.getStats();
    const codecs = new Map();
    stats.forEach((r) => { if (r.type === 'codec') codecs.set(r.id, r.mimeType.split('/')[1] || ''); });
    stats.forEach((r) => {
      if (r.type !== 'inbound-rtp') return;
      audio.codec = codecs.get(r.codecId) || '';
      audio.packets = r.packetsReceived || 0;
      audio.bytes = r.bytesReceived || 0;
      audio.energy = r.totalAudioEnergy || 0;
      audio.duration = r.totalSamplesDuration || 0; // seconds played: energy / duration is the mean square
    });
  }
  if (audio.packets > 0) parts.push(`${audio.codec} sound`);
  return { tracks, audio, keyframeRequests, status: parts.join('  |  ') };
}

async function report(final) {
  const session = current;
  if (!session) return;
  const measured = await measure(session);
  const playing = [...el('videos').children].filter((v) => v.videoWidth > 0).length;
  el('status').textContent = measured.status || 'waiting for video';
  await post('/report', {
    page: pageId,
    session: session.id,
    final,
    width: Math.round(window.innerWidth * window.devicePixelRatio),
    height: Math.round(window.innerHeight * window.devicePixelRatio),
    videos: final ? 0 : playing,
    connection: session.pc.connectionState,
    status: measured.status,
    status_hidden: el('status').classList.contains('hidden'),
    keyframe_requests: measured.keyframeRequests,
    result: { receiver: 'page', tracks: measured.tracks, audio: measured.audio, status_line: measured.status },
  }).catch(() => {});
}

async function stop() {
  const session = current;
  if (!session) return;
  clearInterval(session.timer);
  await report(true);
  current = null;
  session.pc.close();
  el('videos').replaceChildren();
  el('sound').srcObject = null;
  document.body.classList.remove('sharing');
}

async function idleReport() {
  if (!el('code').textContent) return; // nothing shown before the room's first state
  await post('/report', {
    page: pageId,
    session: 0,
    width: Math.round(window.innerWidth * window.devicePixelRatio),
    height: Math.round(window.innerHeight * window.devicePixelRatio),
    videos: 0,
    code: el('code').textContent,
  }).catch(() => {});
}

async function follow() {
  for (;;) {
    let state;
    try {
      const response = await fetch(`/state?page=${pageId}&version=${version}`, { cache: 'no-store' });
      state = await response.json();
    } catch (e) {
      el('notice').textContent = 'The room is not answering';
      await sleep(1000);
      continue;
    }
    version = state.version;
    showCode(state);
    if (state.snapshot && state.snapshot !== lastSnapshot) {
      lastSnapshot = state.snapshot;
      snapshot(state.snapshot);
    }
    const wanted = state.session ? state.session.id : null;
    if (current && current.id !== wanted) await stop();
    if (!current && wanted !== null) {
      await start(state.session).catch((e) => { el('notice').textContent = 'Could not answer: ' + e; });
    }
    if (!current) await idleReport();
  }
}

// The display as it looks now, drawn into a PNG for the room (which serves it
// as /snapshot.png): the video tracks as placed, with the status line, or the
// code screen.
async function snapshot(id) {
  const width = window.innerWidth;
  const height = window.innerHeight;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  const drawText = (element) => {
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    if (!element.textContent || style.display === 'none' || box.width === 0) return;
    g.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    g.fillStyle = style.color;
    g.textBaseline = 'middle';
    g.textAlign = 'center';
    g.fillText(element.textContent, box.left + box.width / 2, box.top + box.height / 2);
  };
  g.fillStyle = getComputedStyle(document.body).backgroundColor;
  g.fillRect(0, 0, width, height);
  if (current) {
    g.fillStyle = '#000';
    g.fillRect(0, 0, width, height);
    for (const video of el('videos').children) {
      if (!video.videoWidth) continue;
      const box = video.getBoundingClientRect();
      const scale = Math.min(box.width / video.videoWidth, box.height / video.videoHeight);
      const w = video.videoWidth * scale;
      const h = video.videoHeight * scale;
      g.drawImage(video, box.left + (box.width - w) / 2, box.top + (box.height - h) / 2, w, h);
    }
    const status = el('status');
    if (getComputedStyle(status).display !== 'none') {
      const box = status.getBoundingClientRect();
      g.fillStyle = 'rgba(0, 0, 0, 0.6)';
      g.fillRect(box.left, box.top, box.width, box.height);
      const style = getComputedStyle(status);
      g.font = `${style.fontSize} ${style.fontFamily}`;
      g.fillStyle = style.color;
      g.textBaseline = 'middle';
      g.fillText(status.textContent, box.left + 8, box.top + box.height / 2);
    }
  } else {
    for (const element of document.querySelectorAll('#waiting > div')) drawText(element);
  }
  const png = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  await fetch(`/snapshot?page=${pageId}&id=${id}`, { method: 'POST', body: png }).catch(() => {});
}

function toggleStatus() { el('status').classList.toggle('hidden'); }
el('status').addEventListener('click', toggleStatus);
document.addEventListener('keydown', (e) => { if (e.key === 's' || e.key === 'S') toggleStatus(); });
// A click allows sound where the browser wants one first.
document.addEventListener('click', () => el('sound').play().catch(() => {}));
window.addEventListener('resize', () => { if (!current) idleReport(); });

follow();
revealAddress();
