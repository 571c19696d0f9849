// The watch graphs (Chart.js, served by the server itself): each keeps the
// last kPoints points of its series, one point per refresh.
export const kPoints = 120;
const kRed = 'rgb(255, 0, 0)';
const kYellow = 'rgb(230, 190, 0)';

// The login queue graph's scale: a length below the current scale becomes the scale.
export function nextLoginScale(scale, length) {
  return length < scale ? length : Math.max(scale, length);
}

function makeChart(canvas, series) {
  if (!window.Chart) return null;  // the page still works without graphs
  return new window.Chart(canvas, {
    type: 'line',
    data: { labels: [], datasets: series.map(([label, colour]) => ({ label, data: [], borderColor: colour,
      backgroundColor: colour, pointRadius: 0, borderWidth: 1.5 })) },
    options: { animation: false, responsive: true, maintainAspectRatio: false,
      scales: { x: { display: false }, y: { beginAtZero: true } } },
  });
}

export class Graphs {
  constructor($) {
    this.charts = {
      runGate: makeChart($('gRunGate'), [['recv', kRed], ['send', kYellow]]),
      mapServer: makeChart($('gMapServer'), [['recv', kRed], ['send', kYellow]]),
      loginQueue: makeChart($('gLoginQueue'), [['queue', kRed]]),
      dataServer: makeChart($('gDataServer'), [['recv', kRed], ['send', kYellow]]),
      gameServer: makeChart($('gGameServer'), [['recv', kRed], ['send', kYellow]]),
    };
    this.loginScale = Infinity;
    this.count = 0;
  }

  add(g) {
    this.count += 1;
    this.loginScale = nextLoginScale(this.loginScale, g.loginQueue);
    const points = { runGate: g.runGate, mapServer: g.mapServer, loginQueue: [g.loginQueue],
      dataServer: g.dataServer, gameServer: g.gameServer };
    for (const [name, chart] of Object.entries(this.charts)) {
      if (!chart) continue;
      chart.data.labels.push(this.count);
      if (chart.data.labels.length > kPoints) chart.data.labels.shift();
      chart.data.datasets.forEach((d, i) => {
        d.data.push(points[name][i]);
        if (d.data.length > kPoints) d.data.shift();
      });
      if (name === 'loginQueue') chart.options.scales.y.suggestedMax = this.loginScale;
      chart.update('none');
    }
  }

  // Points of a graph's series, for the tests.
  points(name) {
    return this.charts[name]?.data.datasets.map((d) => d.data.slice()) ?? [];
  }
}
