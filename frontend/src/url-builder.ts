// The URL builder page's own script: htmx for the form, a searchable picker
// for each multiple-choice field, and the copy button of the result box.
import './htmx-global';
import Choices from 'choices.js';

type PickerSettings = Record<string, unknown>;

const COPY_FEEDBACK_MS = 2000;

// Makes a picker of the select with this id. Every change is announced to
// the body as `multiselect-change`, which the form's trigger list includes.
function initMultiselect(id: string, label: string, settings?: PickerSettings): void {
  const element = document.getElementById(id);
  if (!(element instanceof HTMLSelectElement)) return;
  new Choices(element, {
    placeholderValue: `Select ${label}`,
    removeItemButton: true,
    ...(settings ?? {}),
  });
  element.addEventListener('change', () => {
    document.body?.dispatchEvent(new Event('multiselect-change'));
  });
}

function flash(button: Element, cls: string): void {
  button.classList.add(cls);
  window.setTimeout(() => button.classList.remove(cls), COPY_FEEDBACK_MS);
}

async function copyText(text: string): Promise<void> {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    await navigator.clipboard.writeText(text);
    return;
  }
  const area = document.createElement('textarea');
  area.value = text;
  document.body.appendChild(area);
  area.select();
  document.execCommand('copy');
  area.remove();
}

function bindCopyButton(): void {
  const button = document.querySelector('.copy');
  if (!button) return;
  button.addEventListener('click', async () => {
    // Read at the moment of the click: each build answer replaces the box.
    const box = document.getElementById('url-result--url');
    if (!box) return;
    try {
      await copyText(box.textContent ?? '');
      flash(button, 'copied');
    } catch (err) {
      console.error('Failed to copy text:', err);
      flash(button, 'copy-failed');
    }
  });
}

window.urlBuilder = { initMultiselect };
document.addEventListener('DOMContentLoaded', bindCopyButton);
