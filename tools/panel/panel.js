// The orvex panel's page: builds the controls from the card's description, draws what the tool
// streams (Server-Sent Events) and sends what the user changes. Every request carries the token
// of the page's own URL.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const colours = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2',
  '#17becf', '#7f7f7f', '#bcbd22'];

function element(tag, attributes, text) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function message(text, kind) {
  const item = element('li', { class: kind || 'error' }, new Date().toLocaleTimeString() + '  ' + text);
  $('log').prepend(item);
  while ($('log').children.length > 50) $('log').lastChild.remove();
}

function describeFailure(answer) {
  if (answer.call) return `${answer.call}: ${answer.status} (${answer.code}): ${answer.message}`;
  return answer.message || 'failed';
}

async function send(path, params) {
  const query = new URLSearchParams(params).toString();
  try {
    const response = await fetch(`${path}?${query}`, {
      method: 'POST', headers: { 'X-Orvex-Token': token },
    });
    const answer = await response.json();
    if (!answer.ok) message(describeFailure(answer));
    return answer;
  } catch (e) {
    message(`${path}: ${e}`);
    return { ok: false };
  }
}

// ---- Scope ----

const scope = {
  config: null, chart: null, x: [], y: [], windowSeconds: 2, paused: false, pending: false,
};

function scopeChannelsChecked() {
  return [...document.querySelectorAll('#scope-channels input:checked')].map((e) => e.value);
}

function buildChart(config) {
  if (scope.chart) scope.chart.destroy();
  scope.x = [];
  scope.y = config.channels.map(() => []);
  const width = Math.max(400, $('scope').clientWidth || 800);
  const series = [{ label: 't (s)' }].concat(config.channels.map((c, k) => ({
    label: `AI${c}`, stroke: colours[k % colours.length], width: 1,
    value: (u, v) => (v == null ? '-' : v.toFixed(4) + ' V'),
  })));
  scope.chart = new uPlot({
    width, height: 300, series,
    scales: { x: { time: false } },
    axes: [{ label: 'time (s)' }, { label: 'volts', size: 60 }],
    cursor: { drag: { x: true, y: false } },
    hooks: {
      // Zooming freezes the picture, as a scope's stop button would.
      setSelect: [(u) => { if (u.select.width > 0) setPaused(true); }],
    },
  }, [[], ...config.channels.map(() => [])], $('scope'));
}

// The chart follows its section's width (a scroll bar that appears, a resized window).
new ResizeObserver(() => {
  if (scope.chart) scope.chart.setSize({ width: Math.max(400, $('scope').clientWidth), height: 300 });
}).observe($('scope'));

function setPaused(paused) {
  scope.paused = paused;
  $('scope-pause').textContent = paused ? 'run' : 'pause';
  $('scope-pause').classList.toggle('active', paused);
  if (!paused) draw();
}

function draw() {
  if (scope.pending || scope.paused || !scope.chart) return;
  scope.pending = true;
  requestAnimationFrame(() => {
    scope.pending = false;
    if (!scope.paused) scope.chart.setData([scope.x, ...scope.y]);
  });
}

// Why the rate is not the one asked: the card's top rate, or the timer's whole divisor.
function rateNote(config) {
  const asked = Number(config.asked.toPrecision(6));
  const rate = Number(config.rate.toPrecision(6));
  if (config.top !== undefined) {
    return `rate: ${asked} samples/s per channel is above the card's top rate for ` +
      `${config.channels.length} channel(s) (${Number(config.top.toPrecision(6))} each): ` +
      `clamped to ${rate}`;
  }
  if (Math.abs(config.rate - config.asked) > 1e-3 * config.asked) {
    return `rate: ${asked} samples/s per channel is not a whole divisor of the card's clock: ` +
      `the timer runs at ${rate}`;
  }
  return '';
}

function onScopeConfig(config) {
  scope.config = config;
  if (!config.running) {
    $('scope-info').textContent = 'no acquisition';
    return;
  }
  for (const box of document.querySelectorAll('#scope-channels input')) {
    box.checked = config.channels.includes(Number(box.value));
  }
  $('scope-range').value = String(config.range);
  $('scope-rate').value = String(Number(config.rate.toPrecision(6)));
  $('scope-info').textContent = `${config.channels.length} channel(s) by ${config.call}, ` +
    `${config.rate.toPrecision(6)} samples/s each, halves of ${config.half} scans`;
  $('scope-stats-caption').textContent = `over the last half: ${config.seconds.toPrecision(3)} s, ` +
    `${config.half} samples per channel (not the whole chart)`;
  $('scope-rate-note').textContent = rateNote(config);
  if (config.top !== undefined) message(rateNote(config), 'note');
  buildChart(config);
  window.orvexScopeHalves = 0;
  $('scope-stats').querySelector('tbody').replaceChildren(...config.channels.map((c) => {
    const row = element('tr', { id: `ai-${c}` });
    row.append(element('td', {}, `AI${c}`), element('td', { class: 'mean' }),
      element('td', { class: 'min' }), element('td', { class: 'max' }));
    return row;
  }));
}

function onScope(block) {
  // For tests: halves shown since the table was last rebuilt, so a count of 3 means that its
  // cells hold figures.
  window.orvexScopeHalves = (window.orvexScopeHalves || 0) + 1;
  const losses = [];
  if (block.lost) losses.push(`${block.lost} halves lost (overwritten before the panel took them)`);
  if (block.late) losses.push(`${block.late} taken late (partly overwritten)`);
  $('scope-loss').textContent = losses.length ? `since the start: ${losses.join(', ')}` : '';
  for (const s of block.stats) {
    const row = $(`ai-${s.channel}`);
    if (!row) continue;
    row.querySelector('.mean').textContent = s.mean.toFixed(4);
    row.querySelector('.min').textContent = s.min.toFixed(4);
    row.querySelector('.max').textContent = s.max.toFixed(4);
  }
  if (scope.paused || !scope.chart) return;
  scope.x.push(...block.x);
  block.y.forEach((ys, k) => scope.y[k].push(...ys));
  const from = block.x[block.x.length - 1] - scope.windowSeconds;
  let drop = 0;
  while (drop < scope.x.length && scope.x[drop] < from) drop++;
  if (drop > 0) {
    scope.x.splice(0, drop);
    for (const ys of scope.y) ys.splice(0, drop);
  }
  draw();
}

function buildScope(card) {
  if (!card.ai.channels || !card.ai.continuous) {
    $('scope-section').classList.add('absent');
    return;
  }
  const boxes = $('scope-channels');
  for (let c = 0; c < card.ai.channels; c++) {
    const label = element('label', { class: 'channel' });
    const box = element('input', { type: 'checkbox', value: String(c), id: `ai-select-${c}` });
    label.append(box, document.createTextNode(`AI${c}`));
    boxes.append(label);
  }
  for (const r of card.ai.ranges) {
    $('scope-range').append(element('option', { value: String(r.code) }, r.name));
  }
  $('scope-apply').addEventListener('click', () => {
    send('/api/scope', {
      channels: scopeChannelsChecked().join(','), range: $('scope-range').value,
      rate: $('scope-rate').value,
    });
  });
  $('scope-pause').addEventListener('click', () => setPaused(!scope.paused));
  $('scope-window').addEventListener('change', (e) => { scope.windowSeconds = Number(e.target.value); });
}

// ---- Outputs, lines, counters, interrupts ----

function buildAo(card) {
  if (card.ao.length === 0) $('ao-section').classList.add('absent');
  for (const ao of card.ao) {
    const row = element('div', { class: 'ao', id: `ao-${ao.channel}` });
    const slider = element('input', {
      type: 'range', min: ao.low, max: ao.high, step: 'any', value: 0, id: `ao-slider-${ao.channel}`,
    });
    const field = element('input', {
      type: 'number', min: ao.low, max: ao.high, step: 'any', value: 0, id: `ao-volts-${ao.channel}`,
    });
    const code = element('span', { class: 'code', id: `ao-code-${ao.channel}` });
    let written = 0;  // what the output holds: a refused value does not stay in the fields
    const write = async (volts) => {
      const answer = await send('/api/ao', { channel: ao.channel, volts });
      if (answer.ok) written = Number(volts);
      else { slider.value = written; field.value = written; }
    };
    slider.addEventListener('input', () => { field.value = slider.value; });
    slider.addEventListener('change', () => write(slider.value));
    field.addEventListener('change', () => { slider.value = field.value; write(field.value); });
    row.append(element('span', { class: 'name' }, `AO${ao.channel}`), slider, field,
      document.createTextNode(' V '), code,
      element('span', { class: 'hint' }, ` ${ao.low.toFixed(2)} .. ${ao.high.toFixed(2)} V`));
    $('ao').append(row);
  }
}

function lamps(kind, port, bits, withSwitch) {
  const row = element('div', { class: 'port', id: `${kind}-${port}` });
  row.append(element('span', { class: 'name' }, `${kind.toUpperCase()} port ${port}`));
  // Lines in groups of eight: a port keeps one row wherever a byte fits beside the next.
  const lines = element('span', { class: 'lines' });
  let group = null;
  for (let line = bits - 1; line >= 0; line--) {
    if (group === null || line % 8 === 7) {
      group = element('span', { class: 'byte' });
      lines.append(group);
    }
    const cell = element('label', { class: 'line' });
    const lamp = element('span', { class: 'lamp', id: `${kind}-${port}-${line}` });
    cell.append(lamp);
    if (withSwitch) {
      const box = element('input', { type: 'checkbox', id: `do-switch-${port}-${line}` });
      box.addEventListener('change', () => send('/api/do', { port, line, state: box.checked ? 1 : 0 }));
      cell.append(box);
    }
    cell.append(element('span', { class: 'number' }, String(line)));
    group.append(cell);
  }
  row.append(lines, element('span', { class: 'value', id: `${kind}-${port}-value` }));
  return row;
}

function buildLines(card) {
  if (card.di.length === 0) $('di-section').classList.add('absent');
  if (card.do.length === 0) $('do-section').classList.add('absent');
  // Ports wider than 16 lines take the page's whole width.
  if (card.di.some((p) => p.bits > 16)) $('di-section').classList.add('wide');
  if (card.do.some((p) => p.bits > 16)) $('do-section').classList.add('wide');
  for (const p of card.di) $('di').append(lamps('di', p.port, p.bits, false));
  for (const p of card.do) $('do').append(lamps('do', p.port, p.bits, true));
}

function showPort(kind, port, value) {
  const row = $(`${kind}-${port}`);
  if (!row) return;
  const bits = row.querySelectorAll('.lamp').length;
  for (let line = 0; line < bits; line++) {
    const on = value !== null && Math.floor(value / 2 ** line) % 2 === 1;
    $(`${kind}-${port}-${line}`).classList.toggle('on', on);
    const box = $(`do-switch-${port}-${line}`);
    if (box && document.activeElement !== box) box.checked = on;
  }
  $(`${kind}-${port}-value`).textContent = value === null ? 'read failed'
    : `0x${value.toString(16).toUpperCase().padStart(Math.ceil(bits / 4), '0')}`;
}

function buildCounters(card) {
  if (card.counters.count === 0) $('ctr-section').classList.add('absent');
  for (let i = 0; i < card.counters.count; i++) {
    const n = card.counters.first + i;
    const row = element('div', { class: 'counter' });
    const mode = element('select', { id: `ctr-mode-${i}`, title: 'counter mode' });
    for (let m = 0; m <= 5; m++) mode.append(element('option', { value: String(m) }, `mode ${m}`));
    const count = element('input', {
      type: 'number', min: 0, max: 4294967295, step: 1, value: 65535, id: `ctr-count-${i}`,
      title: 'count to load',
    });
    const load = element('button', { id: `ctr-load-${i}` }, 'load');
    load.addEventListener('click', () => send('/api/counter/setup',
      { counter: n, mode: mode.value, count: count.value }));
    const reset = element('button', { id: `ctr-reset-${i}` }, 'reset');
    reset.addEventListener('click', () => send('/api/counter/reset', { counter: n }));
    row.append(element('span', { class: 'name' }, `counter ${n}`),
      element('span', { class: 'value', id: `ctr-${i}` }, '-'), mode, count, load, reset);
    $('ctr').append(row);
  }
}

function buildInterrupts(card) {
  if (card.interrupts.length === 0) $('int-section').classList.add('absent');
  for (const source of card.interrupts) {
    const label = element('label', { class: 'int' });
    const box = element('input', { type: 'checkbox', id: `int-switch-${source}` });
    box.addEventListener('change', () => send('/api/interrupt', { source, on: box.checked ? 1 : 0 }));
    label.append(box, document.createTextNode(` INT${source} `),
      element('span', { class: 'value', id: `int-total-${source}` }, '0'),
      document.createTextNode(' notifications '),
      element('span', { class: 'hint', id: `int-quiet-${source}` }));
    $('int').append(label);
  }
}

function onIo(io) {
  io.di.forEach((v, p) => showPort('di', p, v));
  io.do.forEach((v, p) => showPort('do', p, v));
  io.ctr.forEach((v, i) => { const e = $(`ctr-${i}`); if (e) e.textContent = v === null ? 'read failed' : String(v); });
}

function onInterrupt(n) {
  $(`int-total-${n.source}`).textContent = String(n.total);  // since the tool started
  const item = element('li', {}, `INT${n.source}: ${n.count} at ${n.at.toFixed(3)} s`);
  $('int-log').prepend(item);
  while ($('int-log').children.length > 20) $('int-log').lastChild.remove();
}

// ---- Start ----

async function start() {
  const response = await fetch('/api/card', { headers: { 'X-Orvex-Token': token } });
  if (!response.ok) {
    $('connection').textContent = 'refused';
    return;
  }
  const card = await response.json();
  $('title').textContent = `${card.card}, board ${card.board}`;
  document.title = `orvex panel: ${card.card}`;
  buildScope(card);
  buildAo(card);
  buildLines(card);
  buildCounters(card);
  buildInterrupts(card);

  const events = new EventSource(`/api/events?token=${encodeURIComponent(token)}`);
  const on = (name, handler) => events.addEventListener(name, (e) => handler(JSON.parse(e.data)));
  on('scope-config', onScopeConfig);
  on('scope', onScope);
  on('io', onIo);
  on('ao', (a) => {
    $(`ao-code-${a.channel}`).textContent = `code ${a.code}`;
    if (document.activeElement !== $(`ao-volts-${a.channel}`)) $(`ao-volts-${a.channel}`).value = a.volts;
    if (document.activeElement !== $(`ao-slider-${a.channel}`)) $(`ao-slider-${a.channel}`).value = a.volts;
  });
  on('int', onInterrupt);
  on('int-state', (s) => {
    $(`int-switch-${s.source}`).checked = s.on;
    if (!s.on) $(`int-quiet-${s.source}`).textContent = '';
  });
  on('int-quiet', (q) => {
    if (!$(`int-switch-${q.source}`).checked) return;
    const text = `no source: nothing came in ${q.seconds} s. A simulated card signals ` +
      `INT${q.source} only where its configuration file has a [[card.interrupt]] with ` +
      `source = ${q.source}`;
    $(`int-quiet-${q.source}`).textContent = `(no source in the simulation)`;
    message(`INT${q.source}: ${text}`, 'note');
  });
  on('failure', (e) => message(describeFailure(e)));
  events.onopen = () => { $('connection').textContent = 'live'; $('connection').className = 'state live'; };
  events.onerror = () => {
    $('connection').textContent = 'disconnected';
    $('connection').className = 'state';
  };
}

start();
