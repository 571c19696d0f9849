// The pie charts: each slice takes the next colour of this palette, starting
// again after the 21st; the server hands each slice its colour's index.
export const kPalette = [
  [128, 0, 0], [0, 128, 0], [128, 128, 0], [0, 0, 128], [128, 0, 128], [0, 128, 128], [128, 128, 128],
  [192, 192, 192], [255, 0, 0], [0, 255, 0], [255, 255, 0], [0, 0, 255], [255, 0, 255], [0, 255, 255],
  [192, 192, 192], [128, 128, 128], [255, 255, 255], [192, 220, 192], [166, 202, 240], [255, 251, 240],
  [160, 160, 164],
];

export const paletteColour = (index) => `rgb(${kPalette[index % kPalette.length].join(', ')})`;

export class PieChart {
  constructor(canvas) {
    this.title = '';
    this.slices = [];
    this.chart = window.Chart ? new window.Chart(canvas, {
      type: 'pie',
      data: { labels: [], datasets: [{ data: [], backgroundColor: [], borderColor: '#666', borderWidth: 1 }] },
      options: { animation: false, responsive: true, maintainAspectRatio: false,
        plugins: { title: { display: true, text: '' }, legend: { position: 'right' } } },
    }) : null;
  }

  // slices: [{label, value, colour}]
  show(title, slices) {
    this.title = title;
    this.slices = slices;
    if (!this.chart) return;
    this.chart.options.plugins.title.text = title;
    this.chart.data.labels = slices.map((s) => s.label);
    this.chart.data.datasets[0].data = slices.map((s) => s.value);
    this.chart.data.datasets[0].backgroundColor = slices.map((s) => paletteColour(s.colour));
    this.chart.update('none');
  }

  // What the chart shows, for the tests.
  shown() {
    const d = this.chart?.data;
    return d ? { title: this.title, labels: [...d.labels], colours: [...d.datasets[0].backgroundColor] }
      : { title: this.title, labels: [], colours: [] };
  }
}
