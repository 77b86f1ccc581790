// The page around one program built for the web (console/web): the 80x25 screen drawn on a
// canvas in the PC font and the VGA colours, the keys pressed turned into the bytes a terminal
// sends, the tones, the saved application offered as a download, and a fresh start once the
// program has ended. window.qlm, at the end, is the page's contract with tests and automation.
"use strict";
(() => {
  const COLS = 80, ROWS = 25, CW = 8, CH = 16, W = COLS * CW, H = ROWS * CH;
  // The 16 PC colours as 0xRRGGBB, and as canvas pixels: the module gives the console's VGA
  // palette when it begins; until then every colour is black.
  let PALETTE = new Array(16).fill(0);
  const css = (rgb) => "#" + rgb.toString(16).padStart(6, "0");
  // ImageData pixels are RGBA bytes; as 32-bit little-endian words that is ABGR.
  const toPixel = (c) => (0xff000000 | ((c & 0xff) << 16) | (c & 0xff00) | (c >> 16)) >>> 0;
  let PIXEL = PALETTE.map(toPixel);

  const me = document.currentScript;
  const program = me.dataset.program;        // the module: qlmapp or qlmview
  const settingsFile = me.dataset.settings;  // the generator's settings beside the page, if any
  const $ = (id) => document.getElementById(id);
  const page = $("page"), screen = $("screen"), canvas = $("cells"), cursor = $("cursor");
  const keys = $("keys"), message = $("message"), again = $("again"), files = $("files");
  const help = $("help"), touch = $("touch");
  const ctx = canvas.getContext("2d", { alpha: false });
  const image = ctx.createImageData(W, H);
  const pixels = new Uint32Array(image.data.buffer);

  // What the screen holds (character and attribute pairs, row by row), what the canvas shows,
  // and what each byte looks like: the glyph bitmaps and, once the module has said, the Unicode
  // character (until then only ASCII reads as itself).
  const cells = new Uint8Array(COLS * ROWS * 2).fill(0);
  for (let i = 0; i < cells.length; i += 2) cells[i] = 0x20, cells[i + 1] = 0x07;
  const drawn = new Uint8Array(cells.length).fill(0xff);
  let font = null;
  let glyphs = Array.from({ length: 256 }, (_, b) => (b >= 0x20 && b < 0x7f ? b : 0x20));
  let cur = { col: 1, row: 1 };
  let cursorLook = "";  // the cursor's column, row and colour as last set

  // ------------------------------------------------------------------------------------------
  // Drawing

  function drawCell(i) {
    const ch = cells[i * 2], attr = cells[i * 2 + 1];
    const fg = PIXEL[attr & 15], bg = PIXEL[(attr >> 4) & 7];
    const x0 = (i % COLS) * CW, y0 = Math.floor(i / COLS) * CH;
    for (let y = 0; y < CH; y++) {
      const bits = font[ch * CH + y];
      let p = (y0 + y) * W + x0;
      for (let x = 0; x < CW; x++) pixels[p++] = bits & (0x80 >> x) ? fg : bg;
    }
  }

  // Draws the cells that changed, in one put of the rows they span.
  function paint() {
    if (!font) return;
    let top = ROWS, bottom = -1;
    for (let i = 0; i < COLS * ROWS; i++) {
      if (cells[i * 2] === drawn[i * 2] && cells[i * 2 + 1] === drawn[i * 2 + 1]) continue;
      drawCell(i);
      drawn[i * 2] = cells[i * 2];
      drawn[i * 2 + 1] = cells[i * 2 + 1];
      const r = Math.floor(i / COLS);
      top = Math.min(top, r);
      bottom = Math.max(bottom, r);
    }
    if (bottom >= 0) ctx.putImageData(image, 0, 0, 0, top * CH, W, (bottom - top + 1) * CH);
    // The cursor's place and colour, touched only when they change (each change is style work).
    const look = `${cur.col - 1} ${cur.row - 1} ${cells[((cur.row - 1) * COLS + cur.col - 1) * 2 + 1] & 15}`;
    if (look !== cursorLook) {
      cursorLook = look;
      const [col, row, fg] = look.split(" ");
      cursor.style.setProperty("--col", col);
      cursor.style.setProperty("--row", row);
      cursor.style.background = css(PALETTE[fg]);
    }
  }

  // The screen at the largest whole multiple of its size in device pixels that fits beside the
  // line of keys (and the touch keys), placed on whole device pixels so that no pixel is
  // resampled; only a window too small for even one takes a fraction.
  function fit() {
    const dpr = window.devicePixelRatio || 1;
    const below = help.offsetHeight + files.offsetHeight + touch.offsetHeight + again.offsetHeight + 30;
    const availW = window.innerWidth - 8, availH = window.innerHeight - below;
    let scale = Math.floor(Math.min((availW * dpr) / W, (availH * dpr) / H));
    scale = scale >= 1 ? scale / dpr : Math.max(Math.min(availW / W, availH / H), 0.1);
    const snap = (v) => Math.max(0, Math.floor(v * dpr) / dpr);
    screen.style.setProperty("--scale", scale);
    screen.style.marginLeft = snap((window.innerWidth - W * scale) / 2) + "px";
    page.style.paddingTop = snap((window.innerHeight - H * scale - below) / 2) + "px";
  }

  // ------------------------------------------------------------------------------------------
  // Sound: a square wave, the nearest thing to the PC speaker. Browsers allow sound only after
  // the visitor has done something, so the first key or touch opens the audio.

  let audio = null, oscillator = null;
  function openAudio() {
    if (audio || !window.AudioContext) return;
    try {
      audio = new AudioContext();
    } catch (e) {
      audio = null;
    }
  }
  function startTone(hz, seconds) {
    if (!audio) return null;
    const osc = audio.createOscillator(), gain = audio.createGain();
    osc.type = "square";
    osc.frequency.value = hz;
    gain.gain.value = 0.06;
    osc.connect(gain).connect(audio.destination);
    osc.start();
    if (seconds) osc.stop(audio.currentTime + seconds);
    return osc;
  }
  function stopTone() {
    if (oscillator) oscillator.stop();
    oscillator = null;
  }

  // ------------------------------------------------------------------------------------------
  // Keys: what a terminal sends for each, so the console's own key decoder reads them.

  const encoder = new TextEncoder();
  const CSI = "\x1b[";
  const CURSOR_KEYS = { ArrowUp: "A", ArrowDown: "B", ArrowRight: "C", ArrowLeft: "D", Home: "H", End: "F" };
  const TILDE_KEYS = { Insert: 2, Delete: 3, PageUp: 5, PageDown: 6, F5: 15, F6: 17, F7: 18, F8: 19,
                       F9: 20, F10: 21, F11: 23, F12: 24 };
  const SS3_KEYS = { F1: "P", F2: "Q", F3: "R", F4: "S" };
  const PLAIN_KEYS = { Escape: "\x1b", Enter: "\r", Backspace: "\x7f", Tab: "\t" };
  const CTRL_SYMBOLS = { "@": 0, " ": 0, "[": 27, "\\": 28, "]": 29, "^": 30, _: 31 };

  // The bytes for a key press, or null when the key is text for the text field to take (so that
  // dead keys, compose and input methods work) or the browser's own (Ctrl+V pastes).
  function bytesFor(e) {
    const mod = 1 + (e.shiftKey ? 1 : 0) + (e.altKey ? 2 : 0) + (e.ctrlKey ? 4 : 0);
    if (e.metaKey) return null;
    if (e.key in CURSOR_KEYS) return mod > 1 ? `${CSI}1;${mod}${CURSOR_KEYS[e.key]}` : CSI + CURSOR_KEYS[e.key];
    if (e.key in TILDE_KEYS) return `${CSI}${TILDE_KEYS[e.key]}${mod > 1 ? ";" + mod : ""}~`;
    if (e.key in SS3_KEYS) return mod > 1 ? `${CSI}1;${mod}${SS3_KEYS[e.key]}` : "\x1bO" + SS3_KEYS[e.key];
    if (e.key in PLAIN_KEYS) return (e.altKey ? "\x1b" : "") + PLAIN_KEYS[e.key];
    if (e.key.length !== 1) return null;  // Shift, Dead, Process and the like
    if (e.ctrlKey && e.altKey) return null;  // AltGr: a character of the layout
    if (e.ctrlKey) {
      const k = e.key.toLowerCase();
      if (k === "v") return null;  // paste
      if (k >= "a" && k <= "z") return String.fromCharCode(k.charCodeAt(0) - 96);
      if (k in CTRL_SYMBOLS) return String.fromCharCode(CTRL_SYMBOLS[k]);
      return null;
    }
    if (e.altKey) return "\x1b" + e.key;
    return null;
  }

  const TOUCH_KEYS = { up: CSI + "A", down: CSI + "B", enter: "\r", esc: "\x1b", q: "q", space: " " };

  // ------------------------------------------------------------------------------------------
  // One run of the program: the module instance and the front object it calls (console/web).

  let run = null;
  const tones = [], downloads = [];
  let firstFrame = null;

  function newRun() {
    // Input waiting for the program, in whole pieces: a key's bytes, or one typed character.
    const queue = [];
    let wake = null;
    const r = {
      over: false,   // the program has ended (or was refused)
      status: null,  // and the status it ended with
      pushKey(bytes) {
        if (r.over) return;
        queue.push(encoder.encode(bytes));
        if (wake) wake();
      },
      pushText(text) {
        if (r.over) return;
        for (const ch of text) queue.push(encoder.encode(ch));
        if (wake) wake();
      },
      // The calls the web port makes.
      begin(table, palette) {
        glyphs = Array.from(table);
        PALETTE = Array.from(palette);
        PIXEL = PALETTE.map(toPixel);
      },
      frame(bytes, col, row) {
        cells.set(bytes);
        cur = { col, row };
        paint();
        if (firstFrame === null) firstFrame = performance.now();
      },
      take(dst) {
        if (!queue.length) return 0;
        const piece = queue.shift();
        dst.set(piece);
        return piece.length;
      },
      wait() {
        if (queue.length) return Promise.resolve();
        return new Promise((resolve) => {
          wake = () => {
            wake = null;
            resolve();
          };
        });
      },
      tone(hz) {
        stopTone();
        if (hz > 0) oscillator = startTone(hz, 0);
        tones.push({ hz, at: performance.now(), heard: oscillator !== null });
      },
      bell() {
        startTone(750, 0.05);
      },
      download(name, bytes) {
        const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
        downloads.push({ name, size: bytes.length });
        const a = document.createElement("a");
        a.href = url;
        a.download = name;
        a.textContent = name;
        files.hidden = false;
        files.append(files.children.length ? ", " : "", a);
        a.click();
        fit();
      },
      ended(status) {
        r.over = true;
        r.status = status;
        stopTone();
        cursor.hidden = true;
        again.hidden = false;
        fit();
        again.focus();
      },
      refused(text, status) {
        showMessage(text);
        r.over = true;
        r.status = status;
      },
    };
    return r;
  }

  function showMessage(text) {
    message.textContent = text;
    message.hidden = false;
    canvas.hidden = cursor.hidden = true;
  }

  async function loadFont() {
    const res = await fetch("font8x16.psf");
    if (!res.ok) throw new Error("font8x16.psf: the server answered " + res.status);
    const psf = new Uint8Array(await res.arrayBuffer());
    // A PSF1 font: magic 36 04, mode, bytes per glyph (16 here), then 256 glyphs.
    if (psf[0] !== 0x36 || psf[1] !== 0x04 || psf[3] !== CH || psf.length < 4 + 256 * CH)
      throw new Error("font8x16.psf: not an 8x16 PSF font");
    return psf.subarray(4, 4 + 256 * CH);
  }

  const SETTING_KEYS = ["hq_name", "hq_phone", "upload_handle", "upload_password"];

  // settings.json beside the page as "key = value" lines for the generator to read with the
  // rules a settings file has on a terminal; null when there is none. Throws what is wrong.
  async function loadSettings() {
    let res;
    try {
      res = await fetch(settingsFile, { cache: "no-cache" });
    } catch (e) {
      throw new Error(`${settingsFile}: could not be read (${e.message})`);
    }
    if (res.status === 404) return null;
    if (!res.ok) throw new Error(`${settingsFile}: the server answered ${res.status}`);
    let value;
    try {
      value = JSON.parse(await res.text());
    } catch (e) {
      throw new Error(`${settingsFile}: not valid JSON (${e.message})`);
    }
    if (value === null || typeof value !== "object" || Array.isArray(value))
      throw new Error(`${settingsFile}: expected an object such as {"hq_name": "..."}`);
    const lines = [];
    for (const [k, v] of Object.entries(value)) {
      if (!SETTING_KEYS.includes(k))
        throw new Error(`${settingsFile}: unknown key "${k}" (known: ${SETTING_KEYS.join(", ")})`);
      if (typeof v !== "string") throw new Error(`${settingsFile}: ${k} is not a string`);
      if (/[\x00-\x1f\x7f]/.test(v)) throw new Error(`${settingsFile}: ${k} contains a control character`);
      lines.push(`${k} = ${v}`);
    }
    return lines.join("\n") + "\n";
  }

  async function start() {
    again.hidden = true;
    message.hidden = true;
    canvas.hidden = cursor.hidden = false;
    run = newRun();
    const r = run;
    let settings = null;
    try {
      if (!font) font = await loadFont();
      if (settingsFile) settings = await loadSettings();
    } catch (e) {
      r.refused(e.message, 2);
      return;
    }
    drawn.fill(0xff);
    paint();
    fit();
    keys.focus();
    const factory = window[program + "_module"];
    if (typeof factory !== "function") {
      r.refused(`${program}.js could not be loaded`, 1);
      return;
    }
    factory({
      front: r,
      preRun: [
        (m) => {
          if (settings === null) return;
          m.FS.mkdir("/page");
          m.FS.writeFile("/page/settings.conf", settings);
        },
      ],
      print: () => {},
      printErr: (text) => console.warn(text),
    }).catch((e) => r.refused(`${program} could not be started: ${e.message ?? e}`, 1));
  }

  // ------------------------------------------------------------------------------------------
  // Events

  function onKey(e) {
    openAudio();
    if (e.isComposing || e.keyCode === 229 || run.over) return;
    const bytes = bytesFor(e);
    if (bytes === null) return;
    e.preventDefault();  // the screen has the key: no scrolling, no reloading, no menus
    run.pushKey(bytes);
  }
  keys.addEventListener("keydown", onKey);
  // Typed text, whichever way it came (a key, a dead key, an input method, a paste), as UTF-8:
  // the console stores it in code page 437 as a terminal's would.
  keys.addEventListener("input", (e) => {
    if (e.isComposing) return;
    const text = keys.value.replace(/\r?\n/g, "\r");
    keys.value = "";
    if (text) run.pushText(text);
  });
  keys.addEventListener("compositionend", () => {
    const text = keys.value;
    keys.value = "";
    if (text) run.pushText(text);
  });
  // A key pressed while nothing has the focus goes to the screen.
  // A key pressed while nothing has the focus goes to the screen; the text of a character key
  // follows the focus into the text field.
  document.addEventListener("keydown", (e) => {
    if (document.activeElement !== document.body || !run || run.over) return;
    keys.focus();
    onKey(e);
  });
  screen.addEventListener("pointerdown", () => {
    openAudio();
    if (!run?.over) keys.focus();
  });
  touch.addEventListener("pointerdown", (e) => {
    const b = e.target.closest("button");
    if (!b) return;
    e.preventDefault();  // keeps the focus (and a phone's keyboard) where it is
    openAudio();
    run.pushKey(TOUCH_KEYS[b.dataset.key]);
  });
  again.addEventListener("click", () => {
    openAudio();
    start();
  });
  window.addEventListener("resize", fit);

  // ------------------------------------------------------------------------------------------
  // The contract: the screen as text and cells, whether the program has ended and how, and what
  // it asked of the speaker and the downloads. Columns and rows count from 1.
  window.qlm = Object.freeze({
    rows() {
      const out = [];
      for (let r = 0; r < ROWS; r++) {
        let s = "";
        for (let c = 0; c < COLS; c++) s += String.fromCodePoint(glyphs[cells[(r * COLS + c) * 2]]);
        out.push(s);
      }
      return out;
    },
    cell(col, row) {
      if (!(col >= 1 && col <= COLS && row >= 1 && row <= ROWS)) return null;
      const i = ((row - 1) * COLS + col - 1) * 2;
      const attr = cells[i + 1];
      return { ch: String.fromCodePoint(glyphs[cells[i]]), fg: attr & 15, bg: (attr >> 4) & 7 };
    },
    get ended() {
      return run ? run.over : false;
    },
    get status() {
      return run ? run.status : null;
    },
    get tones() {
      return tones.slice();
    },
    get downloads() {
      return downloads.slice();
    },
    get firstFrame() {
      return firstFrame;
    },
  });

  start();
})();
