"use strict";
// The window's page: fills its lists from the host, sends the person's
// choices as commands and shows each "share-status". Every text that is not
// the page's own goes in as text, never as markup.
(() => {
  const host = window.lumaspire;
  const $ = (id) => document.getElementById(id);
  const form = $("form");
  const room = $("room");
  const recent = $("recent");
  const code = $("code");
  const display = $("display");
  const audio = $("audio");
  const device = $("device");
  const deviceLabel = $("device-label");
  const optimize = $("optimize");
  const statusLine = $("status");
  const settings = $("settings");
  const share = $("share");
  const pause = $("pause");
  const stop = $("stop");

  let state = "idle";
  let audioNote = "";
  let canChooseDevice = true;

  // The host trims Unicode white space; the page tests its fields the same way.
  const SPACE = "[\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]";
  const EDGES = new RegExp(`^${SPACE}+|${SPACE}+$`, "g");
  const trim = (text) => text.replace(EDGES, "");

  const ignore = () => {};
  const call = (command, args) => host.invoke(command, args);

  function capitalize(text) {
    if (!text) return text;
    const first = String.fromCodePoint(text.codePointAt(0));
    return first.toUpperCase() + text.slice(first.length);
  }

  const isShown = (element) => !element.closest("[hidden]");

  function keepFocus() {
    const active = document.activeElement;
    if (active && active !== document.body && isShown(active) && !active.disabled) return;
    (state === "idle" ? share : stop).focus();
  }

  function setState(next) {
    state = next;
    const idle = next === "idle";
    for (const field of [room, code, display]) field.disabled = !idle;
    share.hidden = !idle;
    pause.hidden = next !== "sharing" && next !== "paused";
    pause.textContent = next === "paused" ? "Resume" : "Pause";
    stop.hidden = idle;
    stop.textContent = next === "starting" ? "Cancel" : "Stop";
    keepFocus();
  }

  function setStatus(text, tone) {
    statusLine.textContent = text;
    statusLine.className = tone || "";
  }

  function markInvalid(field) {
    field.setAttribute("aria-invalid", "true");
    field.setAttribute("aria-describedby", "status");
    field.focus();
    field.select();
  }

  function clearInvalid(field) {
    field.removeAttribute("aria-invalid");
    field.removeAttribute("aria-describedby");
  }

  async function fillDevices() {
    if (!canChooseDevice) return;
    const chosen = device.value;
    let devices;
    try {
      devices = await call("audio_devices");
    } catch {
      return;
    }
    const marked = devices.find((d) => d.is_default);
    device.replaceChildren(new Option(marked ? `System default (${marked.name})` : "System default", ""));
    for (const d of devices) device.append(new Option(d.name, d.id));
    device.value = devices.some((d) => d.id === chosen) ? chosen : "";
  }

  async function fillDisplays() {
    let displays = [];
    try {
      displays = await call("displays");
    } catch {
      displays = [];
    }
    display.replaceChildren();
    if (displays.length === 0) display.append(new Option("Main screen", "0"));
    for (const d of displays) display.append(new Option(d.label, String(d.index)));
  }

  async function fillRecent() {
    let rooms;
    try {
      rooms = await call("recent_rooms");
    } catch {
      return;
    }
    recent.replaceChildren(
      ...rooms.map((text) => {
        const option = document.createElement("option");
        option.value = text;
        return option;
      })
    );
    if (room.value === "" && rooms.length > 0) room.value = rooms[0];
  }

  function sharingStatus(tone) {
    setStatus("Sharing" + audioNote, tone);
  }

  function onStatus(status) {
    switch (status.kind) {
      case "pairing":
        setStatus("Checking the code…");
        break;
      case "connecting":
        setStatus("Connecting to the room…");
        break;
      case "sharing":
        setState("sharing");
        sharingStatus("ok");
        break;
      case "paused":
        setState("paused");
        setStatus("Paused: the room shows your last picture", "warn");
        break;
      case "audio": {
        const live = status.available && status.on;
        audioNote = !status.available
          ? " (this room can't play sound)"
          : !status.on
            ? ", sound off"
            : status.waiting
              ? ", waiting for the sound device to come back"
              : "";
        audio.checked = live;
        device.disabled = !live;
        if (state === "sharing") sharingStatus(status.waiting ? "warn" : "ok");
        break;
      }
      case "ended":
        setState("idle");
        audioNote = "";
        device.disabled = !audio.checked;
        if (status.error) setStatus(capitalize(status.reason), "error");
        else setStatus(status.reason === "stopped" ? "Stopped" : capitalize(status.reason));
        if (status.field === "code") markInvalid(code);
        else if (status.field === "room") markInvalid(room);
        settings.hidden = !status.settings;
        if (status.settings) settings.focus();
        fillRecent();
        break;
    }
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (state !== "idle") return;
    clearInvalid(room);
    clearInvalid(code);
    settings.hidden = true;
    setState("starting");
    setStatus("Connecting…");
    try {
      await call("start_share", {
        room: room.value,
        code: code.value,
        display: display.value === "" ? 0 : Number(display.value),
        audio: audio.checked,
        audioDevice: device.value === "" ? null : device.value,
        optimizeVideo: optimize.checked,
      });
    } catch (error) {
      setState("idle");
      setStatus(capitalize(String(error)), "error");
      if (trim(room.value) === "") markInvalid(room);
      else if (!/[0-9]/.test(code.value)) markInvalid(code);
    }
  });

  room.addEventListener("input", () => clearInvalid(room));
  code.addEventListener("input", () => {
    clearInvalid(code);
    const digits = code.value.replace(/[^0-9]/g, "").slice(0, 9);
    code.value = digits.replace(/(\d{3})(?=\d)/g, "$1 ");
  });

  audio.addEventListener("change", () => {
    device.disabled = !audio.checked;
    if (state !== "idle") call("set_audio", { on: audio.checked }).catch(ignore);
  });
  optimize.addEventListener("change", () => {
    if (state !== "idle") call("set_optimize_video", { on: optimize.checked }).catch(ignore);
  });
  device.addEventListener("change", () => {
    if (state !== "idle") call("set_audio_device", { id: device.value === "" ? null : device.value }).catch(ignore);
  });
  device.addEventListener("focus", fillDevices);
  window.addEventListener("focus", fillDevices);

  pause.addEventListener("click", () => call(state === "paused" ? "resume" : "pause").catch(ignore));
  stop.addEventListener("click", () => call("stop").catch(ignore));
  settings.addEventListener("click", () => call("open_permission_settings").catch(ignore));

  host.listen("share-status", onStatus);
  setState("idle");
  call("audio_device_choice")
    .then(
      (choice) => choice === true,
      () => true
    )
    .then((choice) => {
      canChooseDevice = choice;
      deviceLabel.hidden = !choice;
      device.hidden = !choice;
      return fillDevices();
    });
  fillDisplays();
  // The window shows only now: what is typed from then on lands in the
  // field that has the focus.
  fillRecent()
    .then(() => (room.value ? code : room).focus())
    .finally(() => call("plugin:window|show").catch(ignore));
})();
