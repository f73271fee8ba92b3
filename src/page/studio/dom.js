// Elements, toasts and downloads: service data only ever becomes text nodes and properties here.

const Dom = (() => {
  let toastTimer = null;

  function $(selector, root) {
    return (root || document).querySelector(selector);
  }

  // Service data only ever becomes text nodes and properties here, never markup.
  function h(tag, attrs, ...kids) {
    const el = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === 'class') el.className = value;
      else if (name.startsWith('on')) el.addEventListener(name.slice(2), value);
      else if (name === 'value') el.value = value;
      // Through the style object: the page's policy refuses style attributes written as markup.
      else if (name === 'style') el.style.cssText = value;
      else if (name === 'checked' || name === 'disabled' || name === 'selected' || name === 'hidden') el[name] = !!value;
      else el.setAttribute(name, value === true ? '' : value);
    }
    for (const kid of kids.flat()) {
      if (kid === null || kid === undefined || kid === false) continue;
      el.append(kid instanceof Node ? kid : String(kid));
    }
    return el;
  }

  function toast(text, bad) {
    const el = $('#toast');
    el.textContent = text;
    el.className = bad ? 'toast bad' : 'toast';
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      el.hidden = true;
    }, bad ? 7000 : 2600);
  }

  function guard(handler) {
    return async (...args) => {
      try {
        return await handler(...args);
      } catch (e) {
        toast((e && e.message) || String(e), true);
        return undefined;
      }
    };
  }

  // Writes a cell only when it would show something else, so rows refreshed every second never blink.
  function setCell(td, text, cls) {
    if (td.textContent !== text) td.textContent = text;
    if (td.className !== (cls || '')) td.className = cls || '';
  }

  function cssColor(name) {
    return getComputedStyle(document.body).getPropertyValue(name).trim();
  }

  function setText(el, text, cls) {
    if (el.textContent !== text) el.textContent = text;
    if (cls !== undefined && el.className !== cls) el.className = cls;
  }

  function downloadText(name, text) {
    const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    const link = h('a', { href: url, download: name, hidden: true });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }

  return { $, h, toast, guard, setCell, cssColor, setText, downloadText };
})();
const { $, h, toast, guard, setCell, cssColor, setText, downloadText } = Dom;
