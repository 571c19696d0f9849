// Modal questions with a caption, as the desktop console asked them.
const $ = (id) => document.getElementById(id);

// Resolves with the text entered, or null on Cancel.
export function ask({ title, text, input = null, cancel = true }) {
  const dialog = $('dialog');
  $('dialogTitle').textContent = title;
  $('dialogText').textContent = text;
  $('dialogInput').hidden = input === null;
  $('dialogInput').value = input ?? '';
  $('dialogCancel').hidden = !cancel;
  dialog.returnValue = '';
  dialog.showModal();
  if (input !== null) $('dialogInput').select();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      resolve(dialog.returnValue === 'ok' ? $('dialogInput').value : null);
    }, { once: true });
  });
}

export const tell = (title, text) => ask({ title, text, cancel: false });
