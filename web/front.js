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
  // ImageData pixels are RGBA bytes; as 32-bit little-endian words that is ABGR.
  const toPixel = (c) => (0xff000000 | ((c & 0xff) << 16) | (c & 0xff00) | (c >> 16)) >>> 0;
  let PIXEL = PALETTE.map(toPixel);

  const me = document.currentScript;
  const program = me.dataset.program;        // the module: qlmapp or qlmview
  const settingsFile = me.dataset.settings;  // the generator's settings beside the page, if any
  const $ = (id) => document.getElementById(id);
  const page = $("page"), screen = $("screen"), canvas = $("cells");
  const keys = $("keys"), message = $("message"), again = $("again"), files = $("files");
  const help = $("help"), touch = $("touch"), head = $("head"), keyline = $("keyline");
  const saved = $("saved"), todo = $("todo"), fileCanvas = $("file");
  const rowsText = $("rows"), said = $("said");
  const touchScreen = matchMedia("(pointer: coarse)").matches;

  // What the screen holds (character and attribute pairs, row by row), what the canvas shows,
  // and what each byte looks like: the glyph bitmaps and, once the module has said, the Unicode
  // character (until then only ASCII reads as itself).
  const cells = new Uint8Array(COLS * ROWS * 2).fill(0);
  for (let i = 0; i < cells.length; i += 2) cells[i] = 0x20, cells[i + 1] = 0x07;
  let font = null;
  let glyphs = Array.from({ length: 256 }, (_, b) => (b >= 0x20 && b < 0x7f ? b : 0x20));
  let cur = { col: 1, row: 1 };

  // ------------------------------------------------------------------------------------------
  // Drawing

  // A canvas's drawing: cells (character and attribute pairs) into its 640x400 pixels in the
  // font and the colours as canvas pixels, only those that changed since the last draw, in one
  // put of the box they span; and the text cursor, scan lines 13 and 14 of its cell in the
  // cell's colour, blinking as the PC's does. Self-contained: the same code runs in a worker.
  function painter(canvas, font) {
    const COLS = 80, ROWS = 25, CW = 8, CH = 16, W = 640, H = 400;
    const ctx = canvas.getContext("2d", { alpha: false });
    const image = ctx.createImageData(W, H), px = new Uint32Array(image.data.buffer);
    const drawn = new Uint8Array(COLS * ROWS * 2).fill(0xff);
    let cells = drawn, colours = [], at = -1, lit = true, timer = null;
    // A first put while the program is still loading, so that the canvas is ready for its frame.
    ctx.putImageData(image, 0, 0, 0, 0, 1, 1);
    function draw() {
      let top = ROWS, bottom = -1, left = COLS, right = -1;
      for (let i = 0; i < COLS * ROWS; i++) {
        const ch = cells[i * 2], attr = cells[i * 2 + 1];
        if (ch === drawn[i * 2] && attr === drawn[i * 2 + 1]) continue;
        drawn[i * 2] = ch;
        drawn[i * 2 + 1] = attr;
        const fg = colours[attr & 15], bg = colours[(attr >> 4) & 7];
        const r = Math.floor(i / COLS), c = i % COLS;
        for (let y = 0; y < CH; y++) {
          const bits = i === at && lit && (y === 13 || y === 14) ? 0xff : font[ch * CH + y];
          let p = (r * CH + y) * W + c * CW;
          for (let x = 0; x < CW; x++) px[p++] = bits & (0x80 >> x) ? fg : bg;
        }
        top = Math.min(top, r);
        bottom = Math.max(bottom, r);
        left = Math.min(left, c);
        right = Math.max(right, c);
      }
      if (bottom >= 0)
        ctx.putImageData(image, 0, 0, left * CW, top * CH, (right - left + 1) * CW, (bottom - top + 1) * CH);
    }
    const again = (i) => i >= 0 && (drawn[i * 2] = cells[i * 2] ^ 1);
    return {
      // The cells, their colours, and the cursor's cell (-1 for none).
      show(newCells, newColours, cursorAt) {
        cells = newCells;
        colours = newColours;
        if (cursorAt !== at) {
          again(at);
          again((at = cursorAt));
          lit = true;
          clearInterval(timer);
          timer = at >= 0 ? setInterval(() => {
            lit = !lit;
            again(at);
            draw();
          }, 265) : null;
        }
        draw();
      },
      // What the canvas holds, as 0xRRGGBB numbers row by row.
      rgb() {
        const d = ctx.getImageData(0, 0, W, H).data, out = new Array(W * H);
        for (let i = 0; i < out.length; i++) out[i] = (d[i * 4] << 16) | (d[i * 4 + 1] << 8) | d[i * 4 + 2];
        return out;
      },
    };
  }

  // The screen's painter: in a worker that the canvas is handed to, where the browser can (its
  // drawing, the cursor's blinking and the frames that show them then cost the page's main
  // thread nothing while the pause sign sweeps), else here. The worker starts with the page, so
  // that it is ready by the first frame, and takes the font once it is in.
  let screenPainter = null;
  function openPainter(font) {
    if (screenPainter) {
      screenPainter.font?.(font);
      return;
    }
    if (canvas.transferControlToOffscreen && window.Worker) {
      const source = `const painter = ${painter};
let canvas = null, p = null;
onmessage = (e) => {
  const m = e.data;
  if (m.canvas) canvas = m.canvas;
  else if (m.font) p = painter(canvas, m.font);
  else if (m.cells) p.show(m.cells, m.colours, m.at), m.first && postMessage({ first: true });
  else if (m.rgb) postMessage({ rgb: p.rgb() });
};`;
      const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
      const offscreen = canvas.transferControlToOffscreen();
      worker.postMessage({ canvas: offscreen }, [offscreen]);
      const asked = [];
      worker.onmessage = (e) => {
        if (e.data.first && firstFrame === null) firstFrame = performance.now();
        if (e.data.rgb) asked.shift()(e.data.rgb);
      };
      let first = true;
      screenPainter = {
        font: (font) => worker.postMessage({ font }),
        show(src, at) {
          worker.postMessage({ cells: src.slice(), colours: PIXEL, at, first });
          first = false;
        },
        rgb: () => new Promise((resolve) => {
          asked.push(resolve);
          worker.postMessage({ rgb: true });
        }),
      };
    } else if (font) {
      const local = painter(canvas, font);
      screenPainter = {
        show(src, at) {
          local.show(src.slice(), PIXEL, at);
          if (firstFrame === null) firstFrame = performance.now();
        },
        rgb: async () => local.rgb(),
      };
    }
  }

  // The screen as it now stands, with the cursor where it is unless the program has ended.
  let cursorShown = true;
  function paint() {
    if (screenPainter) screenPainter.show(cells, cursorShown ? (cur.row - 1) * COLS + cur.col - 1 : -1);
  }

  // The saved application as a PC screen shows it: its cells, from the console's own reading of
  // the file's bytes.
  const drawFile = (src) => painter(fileCanvas, font).show(src, PIXEL, -1);

  // The scale of the screen, in CSS pixels, for room of w by h CSS pixels: a whole multiple of
  // the screen's pixels in device pixels when that comes near the largest size that fits
  // (two thirds of it, or on a screen of fine pixels 95%, where a fraction cannot be seen),
  // else the largest size, drawn nearest-neighbour with no blur.
  function scaleFor(w, h, dpr) {
    const most = Math.max(Math.min(w / W, h / H), 0.1);
    const whole = Math.floor(most * dpr);
    if (whole >= 1 && whole >= most * dpr * (dpr >= 2 ? 0.95 : 2 / 3)) return whole / dpr;
    return Math.floor(most * W * dpr) / (W * dpr);
  }

  // The screen as large as the window allows beside the page's own lines and keys: under them
  // (one column), or beside them where that gives a larger screen (a phone held sideways).
  // Placed on whole device pixels.
  const SIDE = 150;  // the least width of the column beside the screen
  function fit() {
    const dpr = window.devicePixelRatio || 1;
    const iw = document.documentElement.clientWidth, ih = window.innerHeight;
    page.classList.remove("side");
    const below = head.offsetHeight + keyline.offsetHeight + (touchScreen ? touch.offsetHeight : 0) +
                  (again.hidden ? 0 : again.offsetHeight) + 8 + 6 * 3;
    const stacked = scaleFor(iw - 8, ih - below, dpr);
    // Beside: the screen as tall as the window, when that leaves room for the column.
    const tall = (ih - 8) / H;
    const beside = iw - W * tall - 18 >= SIDE ? scaleFor(W * tall, H * tall, dpr) : 0;
    const scale = beside > stacked * 1.05 ? beside : stacked;
    page.classList.toggle("side", scale !== stacked);
    const snap = (v) => Math.max(0, Math.floor(v * dpr) / dpr);
    screen.style.setProperty("--scale", scale);
    screen.style.marginLeft = scale === stacked ? snap((iw - 8 - W * scale) / 2) + "px" : "0px";
    // The lines above may end between device pixels: the screen moves down to the next one.
    screen.style.marginTop = "0px";
    const y = screen.getBoundingClientRect().top + window.scrollY;
    screen.style.marginTop = Math.ceil(y * dpr - 0.01) / dpr - y + "px";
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
  // Keys: what a terminal sends for each, so the console's own key decoder reads them. The
  // browser keeps its own: every Ctrl and Meta chord (copy, paste, bookmark, undo, find, print,
  // reload, new and closed tabs), Alt with a letter or an arrow (the address bar, back and
  // forward), F5, F6, F11 and F12, and Shift+Tab, the way out of the screen. No control key
  // reaches the program, so none ends it or its input.

  const encoder = new TextEncoder();
  const CSI = "\x1b[";
  const CURSOR_KEYS = { ArrowUp: "A", ArrowDown: "B", ArrowRight: "C", ArrowLeft: "D", Home: "H", End: "F" };
  const TILDE_KEYS = { Insert: 2, Delete: 3, PageUp: 5, PageDown: 6, F7: 18, F8: 19, F9: 20, F10: 21 };
  const SS3_KEYS = { F1: "P", F2: "Q", F3: "R", F4: "S" };
  const PLAIN_KEYS = { Escape: "\x1b", Enter: "\r", Backspace: "\x7f", Tab: "\t" };

  // The bytes for a key press, or null when the key is text for the text field to take (so that
  // dead keys, compose and input methods work) or the browser's own.
  function bytesFor(e) {
    if (e.ctrlKey || e.metaKey) return null;
    if (e.key === "Tab" && e.shiftKey) return null;
    const mod = 1 + (e.shiftKey ? 1 : 0) + (e.altKey ? 2 : 0);
    if (e.key in CURSOR_KEYS) {
      if (e.altKey) return null;  // back and forward
      return mod > 1 ? `${CSI}1;${mod}${CURSOR_KEYS[e.key]}` : CSI + CURSOR_KEYS[e.key];
    }
    if (e.key in TILDE_KEYS) return `${CSI}${TILDE_KEYS[e.key]}${mod > 1 ? ";" + mod : ""}~`;
    if (e.key in SS3_KEYS) return mod > 1 ? `${CSI}1;${mod}${SS3_KEYS[e.key]}` : "\x1bO" + SS3_KEYS[e.key];
    if (e.key in PLAIN_KEYS) return e.altKey ? null : PLAIN_KEYS[e.key];
    return null;  // text, Alt with a character, F5, F6, F11, F12, Shift, Dead, Process and the like
  }

  const TOUCH_KEYS = { up: CSI + "A", down: CSI + "B", enter: "\r", esc: "\x1b", bs: "\x7f", tab: "\t",
                       q: "q", space: " " };

  // ------------------------------------------------------------------------------------------
  // What the screen says, for those who cannot see it: its rows as text (the block graphics
  // left out), and what the program is doing, read from the cells as a sighted visitor reads
  // them: the pause sign, the menu's lit row, the question on the cursor's row and what has been
  // typed after it, the confirmation, the end.

  // A glyph that is a picture, not text: the box and block characters, shades, the pause
  // sign's dots.
  const isPicture = (cp) => (cp >= 0x2500 && cp <= 0x25ff) || cp === 0x2219 || cp === 0xb7 ||
                            cp === 0x2022 || cp === 0x25a0;
  // Each byte's text: its character, or a blank for a picture. Made again when the module says
  // what each byte shows.
  let textOf = glyphs.map((cp) => (isPicture(cp) ? " " : String.fromCodePoint(cp)));
  const cellText = (src, i) => textOf[src[i * 2]];
  // Row r (1-25) as text, from column a to b, pictures as blanks.
  function rowText(src, r, a = 1, b = COLS) {
    let t = "";
    for (let i = (r - 1) * COLS + a - 1, end = (r - 1) * COLS + b; i < end; i++) t += textOf[src[i * 2]];
    return t;
  }
  const squeeze = (t) => t.replace(/\s+/g, " ").trim();
  const textRows = (src) => Array.from({ length: ROWS }, (_, r) => rowText(src, r + 1).trimEnd());

  // What the program is doing now, and what to say of it:
  // {kind: "pause" | "menu" | "question" | "saved" | "page" | "screen", say, half}; half is
  // set while an application is under way, which leaving the page would lose.
  function reading(lines) {
    const all = lines.join("\n");
    if (run?.over) return { kind: "ended", say: `${squeeze(all)}. The program has ended.` };
    if (/^Application saved as /.test(lines[0])) {
      const said = lines.slice(0, 24).map(squeeze).filter(Boolean).join(". ");
      return { kind: "saved", say: `${said}. Press any key.`, half: false };
    }
    // The pause sign: the word swept through in capitals.
    if (/\bpaused\b/i.test(lines[24])) {
      const title = squeeze(lines.slice(0, 24).join(" "));
      return { kind: "pause", say: `${title ? title + ". " : ""}Paused: press any key.`, half: false };
    }
    // The menu: a column of labels, one lit in a colour of its own.
    const last = lines.findIndex((l) => /Outa Here/.test(l));
    if (last >= 0) {
      const at = lines[last].indexOf("Outa Here") + 1;
      const items = [];
      for (let r = last + 1; r >= 1; r--) {
        const label = squeeze(rowText(cells, r, at - 1, at + 9));
        if (!label) break;
        let lit = 0;
        for (let c = at - 1; c <= at + 9; c++) if (cellText(cells, (r - 1) * COLS + c - 1) !== " ")
          lit = cells[((r - 1) * COLS + c - 1) * 2 + 1];
        items.unshift({ label, attr: lit });
      }
      const lit = items.filter((it) => items.filter((o) => o.attr === it.attr).length === 1);
      if (items.length > 1 && lit.length === 1) {
        const n = items.indexOf(lit[0]) + 1;
        return { kind: "menu", say: `${lit[0].label}, ${n} of ${items.length}`, half: false };
      }
    }
    // A question: the cursor's row up to the cursor, its prompt ending in a colon.
    const asked = rowText(cells, cur.row, 1, Math.max(cur.col - 1, 1));
    const q = /^(.*?:)(?: (.*))?$/.exec(asked.trimEnd());
    if (program === "qlmapp" && q && cur.row > 3) {
      const typed = (q[2] ?? "").trimEnd();
      return { kind: "question", say: typed ? `${q[1]} ${typed}` : q[1], half: true };
    }
    if (program === "qlmview" && /\bPage \d+\b/.test(lines[24]))
      return { kind: "page", say: `${squeeze(lines[0])}. ${squeeze(lines[24])}` };
    return { kind: "screen", say: squeeze(all), half: state.half };
  }

  // The key line for what the program is doing.
  const KEY_LINES = {
    qlmapp: {
      pause: "Any key goes on",
      menu: "<kbd>&uarr;</kbd> <kbd>&darr;</kbd> pick a role &middot; <kbd>Enter</kbd> chooses it",
      question: "Type the answer &middot; <kbd>Enter</kbd> ends it &middot; <kbd>Backspace</kbd> erases &middot; <kbd>Esc</kbd> clears it",
      saved: "Saved: the link below the screen keeps the file &middot; any key goes on",
      screen: "Any key goes on",
    },
    qlmview: {
      pause: "Any key opens the notes",
      page: "<kbd>&darr;</kbd> <kbd>&uarr;</kbd> turn the page &middot; <kbd>Q</kbd>, <kbd>Page Down</kbd> or <kbd>Alt+F10</kbd> quits &middot; <kbd>Esc</kbd> redraws",
      screen: "",
    },
  };
  const ENDED_LINE = "The program has ended &middot; <kbd>Enter</kbd> starts it again";

  // What the page last said and showed, so that only changes reach the page's text.
  const state = { kind: "", say: "", rows: "", help: "", half: false };
  let readSoon = null;
  // Reads the screen a little after it changes: a frame of an animation (the pause sign sweeping)
  // is not worth the page's work, the picture it settles on is.
  function readLater() {
    if (readSoon === null) readSoon = setTimeout(readNow, 200);
  }
  function readNow() {
    clearTimeout(readSoon);
    readSoon = null;
    const lines = textRows(cells);
    // The pause sign's sweep is a picture too: its row reads as the word.
    if (/\bpaused\b/i.test(lines[24])) lines[24] = lines[24].toLowerCase();
    const text = lines.join("\n");
    if (text !== state.rows) rowsText.textContent = state.rows = text;
    const now = reading(lines);
    state.half = !!now.half;
    if (now.say !== state.say) said.textContent = state.say = now.say;
    const line = (now.kind === "ended" ? ENDED_LINE : KEY_LINES[program][now.kind] ?? "") +
                 (touchScreen ? " &middot; tap the screen to type" : "");
    state.kind = now.kind;
    if (line !== state.help) {
      help.innerHTML = state.help = line;
      fit();
    }
  }

  // ------------------------------------------------------------------------------------------
  // One run of the program: the module instance and the front object it calls (console/web).

  let run = null;
  const tones = [], downloads = [];
  let firstFrame = null;
  let board = null;  // the board the generator's applications go to, as code page 437 bytes

  function newRun() {
    // Input waiting for the program, in whole pieces: a key's bytes, or one typed character. The
    // characters of one paste (or any text that came at once) are marked, so that the rest of
    // them can be dropped when the program refuses one with a beep.
    const queue = [];
    let wake = null;
    const r = {
      over: false,   // the program has ended (or was refused)
      status: null,  // and the status it ended with
      pushKey(bytes) {
        if (r.over) return;
        queue.push({ bytes: encoder.encode(bytes), burst: false });
        if (wake) wake();
      },
      pushText(text) {
        if (r.over || !text) return;
        const burst = [...text].length > 1;
        for (const ch of text) queue.push({ bytes: encoder.encode(ch), burst });
        if (wake) wake();
      },
      // The rest of the text that came at once: the program could not take it.
      dropBurst() {
        for (let i = queue.length - 1; i >= 0; i--) if (queue[i].burst) queue.splice(i, 1);
      },
      // The calls the web port makes.
      begin(table, palette) {
        glyphs = Array.from(table);
        textOf = glyphs.map((cp) => (isPicture(cp) ? " " : String.fromCodePoint(cp)));
        PALETTE = Array.from(palette);
        PIXEL = PALETTE.map(toPixel);
      },
      board(bytes) {
        board = bytes;
      },
      frame(bytes, col, row) {
        cells.set(bytes);
        cur = { col, row };
        paint();
        if (state.kind) readLater();
        else readNow();
      },
      take(dst) {
        if (!queue.length) return 0;
        const piece = queue.shift().bytes;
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
        const dropping = queue.some((p) => p.burst);
        r.dropBurst();
        startTone(750, 0.05);
        bells.push({ at: performance.now(), dropping });
      },
      download(name, bytes, shown) {
        const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
        downloads.push({ name, size: bytes.length });
        const a = document.createElement("a");
        a.href = url;
        a.download = name;
        a.textContent = name;
        files.replaceChildren(a);
        const to = board ? Array.from(board, (b) => String.fromCodePoint(glyphs[b])).join("") : "the board";
        todo.textContent = `Upload ${name} to ${to}, as the screen says; it is the file shown here, ` +
                           "as it looks on a PC.";
        fileCanvas.setAttribute("aria-label", `${name} as a PC shows it`);
        drawFile(shown);
        saved.hidden = false;
        a.click();
      },
      ended(status) {
        r.over = true;
        r.status = status;
        stopTone();
        cursorShown = false;
        paint();
        again.hidden = false;
        readNow();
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
  const bells = [];

  function showMessage(text) {
    message.textContent = text;
    message.hidden = false;
    canvas.hidden = true;
  }

  // ------------------------------------------------------------------------------------------
  // Loading: the font, the settings and the compiled program are fetched once (all at once, as
  // the page's preloads ask) and kept, so "Start again" needs nothing from the network.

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
  // rules a settings file has on a terminal; null when there is none (the build ships one with
  // its defaults; without it the same defaults are used). Throws what is wrong.
  async function loadSettings() {
    let res;
    try {
      res = await fetch(settingsFile);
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

  // The program compiled while it downloads; a failure is kept, to be reported when it starts.
  const wasm = WebAssembly.compileStreaming(fetch(program + ".wasm")).catch((e) => ({ failed: e }));
  const fontLoad = loadFont();
  const settingsLoad = settingsFile ? loadSettings() : Promise.resolve(null);
  openPainter(null);
  fontLoad.then((f) => {
    font = f;
    openPainter(f);
  }, () => {});
  settingsLoad.catch(() => {});

  async function start() {
    again.hidden = true;
    message.hidden = true;
    canvas.hidden = false;
    cursorShown = true;
    run = newRun();
    const r = run;
    let settings = null;
    try {
      font = await fontLoad;
      settings = await settingsLoad;
    } catch (e) {
      r.refused(e.message, 2);
      return;
    }
    fit();
    if (!page.contains(document.activeElement) || document.activeElement === again ||
        document.activeElement === document.body)
      keys.focus();
    const factory = window[program + "_module"];
    if (typeof factory !== "function") {
      r.refused(`${program}.js could not be loaded`, 1);
      return;
    }
    const compiled = await wasm;
    if (compiled.failed) {
      r.refused(`${program} could not be started: ${compiled.failed.message ?? compiled.failed}`, 1);
      return;
    }
    factory({
      front: r,
      instantiateWasm(imports, ready) {
        WebAssembly.instantiate(compiled, imports).then((instance) => ready(instance, compiled),
                                                       (e) => r.refused(`${program} could not be started: ${e.message ?? e}`, 1));
        return {};
      },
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
    if (run.over) return;
    // A phone's keyboard says little in its key events (229: "the input method has it"); its
    // Backspace is one the page acts on, once, here or as the deletion that follows.
    if (e.keyCode === 229 || e.isComposing) {
      if (e.key === "Backspace" && !composing) {
        e.preventDefault();
        erased = true;
        run.pushKey("\x7f");
      }
      return;
    }
    const bytes = bytesFor(e);
    if (bytes === null) return;
    e.preventDefault();  // the screen has the key: no scrolling, no menus, no leaving the field
    run.pushKey(bytes);
  }
  keys.addEventListener("keydown", onKey);
  keys.addEventListener("keyup", () => (erased = false));

  // Typed text, whichever way it came (a key, a dead key, an input method, a paste), as UTF-8:
  // the console stores it in code page 437 as a terminal's would. Text being composed goes to
  // the program as it is typed; when the keyboard corrects it, what was sent is erased back to
  // where they differ and the correction typed.
  let composing = false, sent = "", erased = false;
  function sendComposed(text) {
    const was = [...sent], now = [...text];
    let same = 0;
    while (same < was.length && same < now.length && was[same] === now[same]) same++;
    for (let i = same; i < was.length; i++) run.pushKey("\x7f");
    run.pushText(now.slice(same).join(""));
    sent = text;
  }
  keys.addEventListener("compositionstart", () => {
    composing = true;
    sent = "";
  });
  keys.addEventListener("beforeinput", (e) => {
    if (run.over) return;
    switch (e.inputType) {
      case "deleteContentBackward":
        if (composing && sent) return;  // the composition shrinks: the input event erases
        e.preventDefault();
        if (!erased) run.pushKey("\x7f");
        erased = false;
        return;
      case "insertLineBreak":
      case "insertParagraph":
        e.preventDefault();
        run.pushKey("\r");
        return;
      case "historyUndo":
      case "historyRedo":
        e.preventDefault();  // what the field held went to the program long ago
        return;
    }
  });
  keys.addEventListener("input", (e) => {
    if (run.over) {
      keys.value = "";
      return;
    }
    if (composing) {
      sendComposed(keys.value);
      return;
    }
    let text = keys.value;
    keys.value = "";
    // A paste is one answer's text: its first line, without the line break.
    if (e.inputType === "insertFromPaste" || e.inputType === "insertFromDrop") text = text.split(/\r?\n|\r/)[0];
    else text = text.replace(/\r?\n/g, "\r");
    run.pushText(text);
  });
  keys.addEventListener("compositionend", () => {
    if (!run.over) sendComposed(keys.value);
    composing = false;
    sent = "";
    keys.value = "";
  });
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
  // Leaving with an application half done asks first.
  window.addEventListener("beforeunload", (e) => {
    if (!run || run.over || !state.half) return;
    e.preventDefault();
    e.returnValue = "";
  });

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
    // When the first frame was drawn, in ms after navigation started.
    get firstFrame() {
      return firstFrame;
    },
    // Where the text cursor is: {col, row}.
    get cursor() {
      return { ...cur };
    },
    // The screen's pixels as drawn: a promise of 640x400 0xRRGGBB numbers, row by row.
    pixels() {
      return screenPainter ? screenPainter.rgb() : Promise.resolve(null);
    },
    // Each beep of the program, and whether it cut short text that came at once.
    get bells() {
      return bells.slice();
    },
    // What the page says of the screen: its kind (pause, menu, question, saved, page, ended,
    // screen) and the words of the live region.
    get reading() {
      return { kind: state.kind, said: state.say, half: state.half };
    },
  });

  start();
})();
