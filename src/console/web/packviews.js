// The diagnostic views opened from the "Watch"/"Manager" tab: the packet
// recorder, the packet statistics ("PackDetail") with its chart, and the map
// population chart. Each refreshes while it is shown.
import { getJson, postAction } from './api.js';
import { setHeader, setRows } from './tables.js';
import { PieChart } from './palette.js';
import { RecorderPage } from './recorder.js';

const kRecorderRefreshMs = 500;
const $ = (id) => document.getElementById(id);
const notice = (text) => { $('notice').textContent = text; };
const shown = (id) => $(id).classList.contains('active');

const recorder = new RecorderPage(notice);
const trafficChart = new PieChart($('gTraffic'));
const mapChart = new PieChart($('gMapPlayers'));
window.consolePies = { traffic: trafficChart, mapPlayers: mapChart };  // read by the browser tests

// ---- PackDetail ----
let gradeTab = 0;

function renderGradeTabs(tabs) {
  const box = $('gradeTabs');
  if (box.children.length !== tabs.length)
    box.replaceChildren(...tabs.map((name, i) => {
      const b = document.createElement('button');
      b.className = 'rtab';
      b.dataset.gradeTab = String(i);
      b.textContent = name;
      return b;
    }));
  [...box.children].forEach((b, i) => b.classList.toggle('active', i === gradeTab));
}

async function refreshGrade() {
  const direction = Math.max(0, $('gradeDirection').selectedIndex);
  const t = await getJson(`/api/grade?direction=${direction}&tab=${gradeTab}`);
  if ($('gradeDirection').options.length !== t.directions.length)
    $('gradeDirection').replaceChildren(...t.directions.map((d) => new Option(d, d)));
  renderGradeTabs(t.tabs);
  setHeader($('tGrade'), t.columns);
  setRows($('tGrade'), t.rows, 0, t.columns.length);
  trafficChart.show(t.title, t.slices);
}

async function openGrade() {
  gradeTab = 0;
  $('gradeDirection').selectedIndex = 0;
  try {
    await postAction('grade/open');
    await refreshGrade();
  } catch (e) {
    notice(`PackDetail: ${e.message}`);
  }
}

$('gradeTabs').addEventListener('click', (e) => {
  const b = e.target.closest('button');
  if (!b) return;
  gradeTab = Number(b.dataset.gradeTab);
  refreshGrade();
});
$('gradeDirection').addEventListener('change', () => refreshGrade());
$('gradeRefresh').addEventListener('click', () => refreshGrade());
$('gradeClear').addEventListener('click', async () => {
  try {
    await postAction('grade/clear');
    await refreshGrade();
  } catch (e) {
    notice(`清空: ${e.message}`);
  }
});
$('gradeChart').addEventListener('click', async () => {
  $('trafficChart').hidden = false;
  await refreshGrade();  // a fresh chart starts the palette again
});

// ---- map population chart ----
async function refreshMapChart() {
  try {
    const c = await getJson('/api/map-chart');
    mapChart.show(c.caption, c.slices);
  } catch (e) {
    notice(`地图服务器人数图表: ${e.message}`);
  }
}
$('mapChartRefresh').addEventListener('click', () => refreshMapChart());

// ---- opening the views from the Manager tab ----
document.addEventListener('click', (e) => {
  const b = e.target.closest('button[data-tab]');
  if (!b) return;
  if (b.dataset.tab === 'packRecord') recorder.open();
  if (b.dataset.tab === 'packDetail') openGrade();
  if (b.dataset.tab === 'mapPlayerChart') refreshMapChart();
});

setInterval(async () => {
  if (!$('cbRefreshGUI').checked || !shown('packRecord')) return;
  try {
    await recorder.refresh();
  } catch (e) {
    notice(`封包记录: ${e.message}`);
  }
}, kRecorderRefreshMs);
