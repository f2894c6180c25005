// The window's page in headless Chromium with the host bridge stubbed: the
// statuses, the form's checks and marks, the code field's formatting, the
// commands sent, and every outside text shown literally.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const pageDir = join(dirname(fileURLToPath(import.meta.url)), "..", "page");
const origin = "http://lumaspire.test";
const types = { "index.html": "text/html", "app.js": "text/javascript", "style.css": "text/css" };

// A markup payload that would run if it were ever parsed as HTML.
const HOSTILE = `<img src=x onerror="window.__pwned=1"><b>bold</b>`;

let browser;
let crashReports;

// Playwright gives the browser a fresh profile of its own; its crash
// reporter's database, which Chromium keeps in the home whatever the
// profile, goes in a temporary folder of the tests' own, and its settings
// stay in memory, not in dconf's file (in the home where no runtime folder
// is set).
before(async () => {
  crashReports = await mkdtemp(join(tmpdir(), "page-tests-"));
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    env: { ...process.env, BREAKPAD_DUMP_LOCATION: crashReports, GSETTINGS_BACKEND: "memory" },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  if (crashReports) await rm(crashReports, { recursive: true, force: true });
});

// The stub of the framework's page-side interface. `answers` maps a
// command to its answer: a value, or {fail: text}; a test may change them
// through window.__answers. Every call is recorded.
function bridge(answers) {
  const calls = [];
  const listeners = {};
  window.__calls = calls;
  window.__answers = answers;
  window.__emit = (event, payload) => (listeners[event] || []).forEach((h) => h(payload));
  window.lumaspire = {
    invoke(command, args) {
      calls.push([command, args === undefined ? null : args]);
      if (command === "plugin:window|show") window.__focusAtShow = document.activeElement?.id || null;
      const answer = command in answers ? answers[command] : null;
      if (answer && typeof answer === "object" && "fail" in answer) return Promise.reject(answer.fail);
      return Promise.resolve(answer);
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
  };
}

const defaults = {
  audio_device_choice: true,
  audio_devices: [],
  displays: [],
  recent_rooms: [],
  start_share: null,
};

async function open(answers = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.setDefaultTimeout(5000);
  await page.route(`${origin}/**`, async (route) => {
    const name = new URL(route.request().url()).pathname.slice(1) || "index.html";
    if (!(name in types)) return route.fulfill({ status: 404, body: "" });
    route.fulfill({ status: 200, contentType: types[name], body: await readFile(join(pageDir, name)) });
  });
  await page.addInitScript(bridge, { ...defaults, ...answers });
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "recent_rooms"));
  return page;
}

const calls = (page) => page.evaluate(() => window.__calls);
const emit = (page, payload) => page.evaluate((p) => window.__emit("share-status", p), payload);

// What the person sees of the state.
async function view(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden;
    return {
      status: $("status").textContent,
      tone: $("status").className,
      share: shown("share"),
      pause: shown("pause") ? $("pause").textContent : null,
      stop: shown("stop") ? $("stop").textContent : null,
      fieldsDisabled: $("room").disabled && $("code").disabled && $("display").disabled,
      audio: $("audio").checked,
      deviceDisabled: $("device").disabled,
      settings: shown("settings"),
      focus: document.activeElement?.id || null,
    };
  });
}

test("statuses drive the state, the status line and the buttons", async () => {
  const page = await open();
  const idle = { share: true, pause: null, stop: null, fieldsDisabled: false };
  const steps = [
    [null, { status: "Ready", tone: "", ...idle }],
    [{ kind: "pairing" }, { status: "Checking the code…", tone: "", ...idle }],
    [{ kind: "connecting" }, { status: "Connecting to the room…", tone: "" }],
    [{ kind: "sharing" }, { status: "Sharing", tone: "ok", share: false, pause: "Pause", stop: "Stop", fieldsDisabled: true }],
    [
      { kind: "audio", available: true, on: true, device: "Speakers", waiting: false },
      { status: "Sharing", tone: "ok", audio: true, deviceDisabled: false },
    ],
    [
      { kind: "audio", available: true, on: true, device: "Speakers", waiting: true },
      { status: "Sharing, waiting for the sound device to come back", tone: "warn" },
    ],
    [
      { kind: "audio", available: true, on: true, device: "Speakers", waiting: false },
      { status: "Sharing", tone: "ok" },
    ],
    [
      { kind: "audio", available: true, on: false, device: null, waiting: false },
      { status: "Sharing, sound off", tone: "ok", audio: false, deviceDisabled: true },
    ],
    [{ kind: "paused" }, { status: "Paused: the room shows your last picture", tone: "warn", pause: "Resume", stop: "Stop" }],
    // While paused only the note changes; it shows with the next "sharing".
    [
      { kind: "audio", available: false, on: false, device: null, waiting: false },
      { status: "Paused: the room shows your last picture", tone: "warn", audio: false, deviceDisabled: true },
    ],
    [{ kind: "sharing" }, { status: "Sharing (this room can't play sound)", tone: "ok", pause: "Pause" }],
    [
      { kind: "ended", reason: "stopped", error: false, field: null, settings: false },
      { status: "Stopped", tone: "", ...idle, audio: false, deviceDisabled: true, settings: false, focus: "share" },
    ],
    [
      { kind: "ended", reason: "time's up", error: false, field: null, settings: false },
      { status: "Time's up", tone: "" },
    ],
    [
      { kind: "ended", reason: "not paired: can't reach the room: refused", error: true, field: "room", settings: false },
      { status: "Not paired: can't reach the room: refused", tone: "error", focus: "room" },
    ],
    [
      { kind: "ended", reason: "screen recording isn't allowed", error: true, field: null, settings: true },
      { status: "Screen recording isn't allowed", tone: "error", settings: true, focus: "settings" },
    ],
  ];
  for (const [status, expected] of steps) {
    if (status) await emit(page, status);
    const seen = await view(page);
    for (const [key, value] of Object.entries(expected))
      assert.deepEqual(seen[key], value, `${JSON.stringify(status)}: ${key}`);
  }
  // Every "ended" refreshed the recent rooms.
  const refreshes = (await calls(page)).filter(([c]) => c === "recent_rooms").length;
  assert.equal(refreshes, 1 + 4);
});

test("the code field keeps nine digits in groups of three", async () => {
  const page = await open();
  const cases = [
    ["12345678", "123 456 78"],
    ["123456789", "123 456 789"],
    ["1234567890123", "123 456 789"],
    ["1a2 b3-4", "123 4"],
    ["12", "12"],
    ["123", "123"],
    ["abc", ""],
    ["١٢٣", ""],
  ];
  for (const [typed, shown] of cases) {
    await page.fill("#code", "");
    await page.type("#code", typed);
    assert.equal(await page.inputValue("#code"), shown, typed);
  }
});

test("a failed start shows the host's text and marks the field it is about", async () => {
  const cases = [
    ["", "123", "type the room's name or address", "Type the room's name or address", "room"],
    [" \u3000 ", "", "type the room's name or address", "Type the room's name or address", "room"],
    ["room.local", "abc", "type the code shown on the room's screen", "Type the code shown on the room's screen", "code"],
    ["room.local", "123", "already sharing", "Already sharing", null],
  ];
  for (const [room, code, failure, shown, marked] of cases) {
    const page = await open({ start_share: { fail: failure } });
    await page.fill("#room", room);
    await page.evaluate((c) => (document.getElementById("code").value = c), code);
    await page.click("#share");
    await page.waitForFunction(() => document.getElementById("status").className === "error");
    const seen = await view(page);
    assert.equal(seen.status, shown);
    assert.equal(seen.share, true);
    assert.equal(seen.fieldsDisabled, false);
    const marks = await page.evaluate(() =>
      ["room", "code"].filter((id) => document.getElementById(id).getAttribute("aria-invalid") === "true")
    );
    assert.deepEqual(marks, marked ? [marked] : [], room + "/" + code);
    if (marked) {
      assert.equal(seen.focus, marked);
      assert.equal(await page.getAttribute(`#${marked}`, "aria-describedby"), "status");
      const selected = await page.evaluate((id) => {
        const f = document.getElementById(id);
        return f.value.substring(f.selectionStart, f.selectionEnd);
      }, marked);
      assert.equal(selected, marked === "room" ? room : code);
      await page.type(`#${marked}`, "1");
      assert.equal(await page.getAttribute(`#${marked}`, "aria-invalid"), null);
    }
    await page.context().close();
  }
});

test("start sends the fields as typed, then the controls send their commands", async () => {
  const page = await open({
    displays: [
      { index: 0, label: "Screen 1 (1920×1080), main" },
      { index: 1, label: "Screen 2 (1280×720)" },
    ],
    audio_devices: [
      { id: "sink-1", name: "Speakers", is_default: true },
      { id: "sink-2", name: "HDMI", is_default: false },
    ],
  });
  await page.waitForFunction(() => document.getElementById("device").options.length === 3);
  assert.deepEqual(
    await page.evaluate(() => [...document.getElementById("device").options].map((o) => [o.text, o.value])),
    [["System default (Speakers)", ""], ["Speakers", "sink-1"], ["HDMI", "sink-2"]]
  );
  await page.fill("#room", "  room.local ");
  await page.type("#code", "123456");
  await page.selectOption("#display", "1");
  await page.selectOption("#device", "sink-2");
  await page.check("#optimize");
  await page.press("#code", "Enter");
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "start_share"));
  let seen = await view(page);
  assert.deepEqual([seen.status, seen.stop, seen.share, seen.fieldsDisabled], ["Connecting…", "Cancel", false, true]);
  await emit(page, { kind: "sharing" });
  await page.selectOption("#device", "");
  await page.uncheck("#audio");
  await page.uncheck("#optimize");
  await page.click("#pause");
  await emit(page, { kind: "paused" });
  await page.click("#pause");
  await page.click("#stop");
  const sent = (await calls(page)).filter(([c]) => !["audio_devices", "displays", "recent_rooms", "audio_device_choice", "plugin:window|show"].includes(c));
  assert.deepEqual(sent, [
    ["start_share", { room: "  room.local ", code: "123 456", display: 1, audio: true, audioDevice: "sink-2", optimizeVideo: true }],
    ["set_audio_device", { id: null }],
    ["set_audio", { on: false }],
    ["set_optimize_video", { on: false }],
    ["pause", null],
    ["resume", null],
    ["stop", null],
  ]);
});

test("no device choice hides the list; no screens give one of the page's own", async () => {
  const page = await open({ audio_device_choice: false, displays: [] });
  await page.waitForFunction(() => document.getElementById("device-label").hidden);
  assert.equal(await page.evaluate(() => document.getElementById("device").hidden), true);
  assert.deepEqual(
    await page.evaluate(() => [...document.getElementById("display").options].map((o) => [o.text, o.value])),
    [["Main screen", "0"]]
  );
  assert.equal((await calls(page)).filter(([c]) => c === "audio_devices").length, 0);
});

test("outside texts are shown literally, never as markup", async () => {
  const page = await open({
    displays: [{ index: 0, label: HOSTILE }],
    audio_devices: [{ id: HOSTILE, name: HOSTILE, is_default: true }],
    recent_rooms: [HOSTILE, "second"],
  });
  await page.waitForFunction(() => document.getElementById("device").options.length === 2);
  await emit(page, { kind: "ended", reason: HOSTILE, error: true, field: null, settings: false });
  const seen = await page.evaluate(() => ({
    display: document.getElementById("display").options[0].text,
    deviceDefault: document.getElementById("device").options[0].text,
    device: [document.getElementById("device").options[1].text, document.getElementById("device").options[1].value],
    recent: [...document.getElementById("recent").options].map((o) => o.value),
    room: document.getElementById("room").value,
    status: document.getElementById("status").textContent,
    images: document.images.length,
    bold: document.querySelectorAll("b").length,
    pwned: window.__pwned === 1,
  }));
  assert.deepEqual(seen, {
    display: HOSTILE,
    deviceDefault: `System default (${HOSTILE})`,
    device: [HOSTILE, HOSTILE],
    recent: [HOSTILE, "second"],
    room: HOSTILE,
    status: HOSTILE,
    images: 0,
    bold: 0,
    pwned: false,
  });
});

test("the lists carry the page's arrow, and in contrast themes the system's own", async () => {
  const page = await open();
  const lists = () =>
    page.evaluate(() =>
      ["display", "device"].map((id) => {
        const style = getComputedStyle(document.getElementById(id));
        return [style.appearance, style.backgroundImage === "none" ? "no image" : "image"];
      })
    );
  assert.deepEqual(await lists(), [
    ["none", "image"],
    ["none", "image"],
  ]);
  // The system drops drawn images there: its own list button shows instead.
  await page.emulateMedia({ forcedColors: "active" });
  assert.deepEqual(
    (await lists()).map(([appearance]) => appearance),
    ["auto", "auto"]
  );
});

test("with no recent rooms the focus starts in the empty room field", async () => {
  const page = await open({ recent_rooms: [] });
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "recent_rooms"));
  // The start's focus follows the rooms' answer.
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  assert.equal(await page.evaluate(() => document.activeElement?.id || null), "room");
  assert.equal(await page.inputValue("#room"), "");
});

test("the window is shown once, with the focus already in the field to type in", async () => {
  for (const [rooms, field] of [
    [["room.local"], "code"],
    [[], "room"],
  ]) {
    const page = await open({ recent_rooms: rooms });
    await page.waitForFunction(() => window.__focusAtShow !== undefined);
    assert.equal(await page.evaluate(() => window.__focusAtShow), field, `with recent rooms ${JSON.stringify(rooms)}`);
    assert.equal((await calls(page)).filter(([c]) => c === "plugin:window|show").length, 1);
    await page.context().close();
  }
});

test("a chosen sound device that disappears falls back to the system default", async () => {
  const speakers = { id: "sink-1", name: "Speakers", is_default: true };
  const hdmi = { id: "sink-2", name: "HDMI", is_default: false };
  const page = await open({ audio_devices: [speakers, hdmi] });
  await page.waitForFunction(() => document.getElementById("device").options.length === 3);
  await page.selectOption("#device", "sink-2");
  const choice = () =>
    page.evaluate(() => {
      const list = document.getElementById("device");
      return { value: list.value, shown: list.selectedIndex < 0 ? null : list.options[list.selectedIndex].text };
    });
  const refresh = async (devices) => {
    await page.evaluate((d) => (window.__answers.audio_devices = d), devices);
    await page.evaluate(() => document.getElementById("device").blur());
    await page.focus("#device");
    await page.waitForFunction((n) => document.getElementById("device").options.length === n, devices.length + 1);
  };
  // Still listed: the choice stays.
  await refresh([hdmi, speakers]);
  assert.deepEqual(await choice(), { value: "sink-2", shown: "HDMI" });
  // Gone: the system default.
  await refresh([speakers]);
  assert.deepEqual(await choice(), { value: "", shown: "System default (Speakers)" });
  // Back again: the choice was given up, the default stays.
  await refresh([speakers, hdmi]);
  assert.deepEqual(await choice(), { value: "", shown: "System default (Speakers)" });
});

test("the starting focus follows the recent room, and a wrong code is marked and selected", async () => {
  const page = await open({ recent_rooms: ["room.local"] });
  await page.waitForFunction(() => document.activeElement?.id === "code");
  assert.equal(await page.inputValue("#room"), "room.local");
  await page.type("#code", "111222");
  await page.click("#share");
  await emit(page, { kind: "pairing" });
  await emit(page, {
    kind: "ended",
    reason: "not paired: wrong code; too many tries, wait 30 s",
    error: true,
    field: "code",
    settings: false,
  });
  const seen = await view(page);
  assert.equal(seen.status, "Not paired: wrong code; too many tries, wait 30 s");
  assert.equal(seen.tone, "error");
  assert.equal(seen.focus, "code");
  assert.equal(await page.getAttribute("#code", "aria-invalid"), "true");
  assert.equal(
    await page.evaluate(() => {
      const f = document.getElementById("code");
      return f.value.substring(f.selectionStart, f.selectionEnd);
    }),
    "111 222"
  );
});
