// Placing a freshly built view (or region) over the one on screen without taking away what the person is
// in: the element with the focus and the text fields holding text, and the elements around them, stay
// where they are and take the new build's attributes, handlers and children; everything else is the new
// build's own. Moving or removing a focused field would blur it and lose its caret, so it is never moved.

/* global Dom */
const Morph = (() => {
  // For each element of a new build kept on screen by an older one: that older one.
  const standIns = new WeakMap();

  // The element on screen for `el` of the last build: a handler made with the build reads the field the
  // person types in, not the copy that was built and never placed.
  function onScreen(el) {
    return standIns.get(el) || el;
  }

  // An element whose children the page fills after it is placed (the grid, the timeline, the tiles):
  // a redraw that keeps it keeps its children too, and its filler brings them up to date.
  function filledLater(el) {
    el.filledLater = true;
    return el;
  }

  // What pairs an old element with its new build: the same tag and the same name, where it has one.
  function keyOf(el) {
    if (el.nodeType !== 1) return null;
    return el.id || el.dataset.focus || el.dataset.region || el.dataset.grid || null;
  }

  // The new child standing where `old` stood: by name, else the one with the same tag at the same place
  // among the unnamed children with that tag.
  function counterpart(old, oldParent, next) {
    const kids = [...next.children];
    const key = keyOf(old);
    if (key) return kids.find((k) => keyOf(k) === key && k.tagName === old.tagName) || null;
    const place = (parent) => [...parent.children].filter((k) => k.tagName === old.tagName && !keyOf(k));
    const found = place(next)[place(oldParent).indexOf(old)];
    return found || null;
  }

  // An element filled later keeps the attributes its filler gave it beside the build's.
  function patchAttributes(old, next) {
    if (!next.filledLater) for (const a of [...old.attributes]) if (!next.hasAttribute(a.name)) old.removeAttribute(a.name);
    for (const a of next.attributes) {
      if (old.getAttribute(a.name) === a.value) continue;
      // through the style object: the page's policy refuses a style attribute written as markup
      if (a.name === 'style') old.style.cssText = a.value;
      else old.setAttribute(a.name, a.value);
    }
    Dom.handOver(old, next);
    // A field's text is the state's (its draft): a kept field takes the new build's only when that says
    // otherwise, so the caret of a focused one stays where it is.
    if ((old.tagName === 'INPUT' || old.tagName === 'TEXTAREA') && old.value !== next.value) old.value = next.value;
    if (old.type === 'checkbox' || old.type === 'radio') old.checked = next.checked;
  }

  // `old` (on screen, on the way to the focus) takes `next`: its attributes and handlers, and children
  // that are the new build's except the one on the way to the focus, kept the same way.
  function keepIn(old, next, path) {
    patchAttributes(old, next);
    standIns.set(next, old);
    // (read before its options move over to the kept one)
    const chosen = next.tagName === 'SELECT' ? next.value : null;
    if (!next.filledLater) keepChildren(old, next, path);
    if (chosen !== null) old.value = chosen;
  }

  function keepChildren(old, next, path) {
    const kept = new Map();
    for (const kid of old.children) {
      if (!path.has(kid)) continue;
      const twin = counterpart(kid, old, next);
      if (twin && !kept.has(twin)) kept.set(twin, kid);
    }
    const want = [...next.childNodes].map((k) => kept.get(k) || k);
    const staying = new Set(want);
    for (const kid of [...old.childNodes]) if (!staying.has(kid)) retire(kid);
    // the new children go in around the kept one, which is not moved while it stands in order
    want.forEach((kid, i) => {
      if (old.childNodes[i] !== kid) old.insertBefore(kid, old.childNodes[i] || null);
    });
    for (const [twin, kid] of kept) keepIn(kid, twin, path);
  }

  // An element taken away answers nothing more: a focused field would report a change as it goes.
  function retire(el) {
    const focused = document.activeElement;
    if (focused && el.contains(focused)) focused.handlers = {};
    el.remove();
  }

  const TEXT = /^(text|textarea|search|email|number|tel|url)$/;

  // The elements to keep in `root`, with every element from them up to `root`: the focused one (not a
  // chart's canvas, which is drawn anew) and each text field holding text; null when there are none.
  function pathTo(root) {
    const keep = [...root.querySelectorAll('input, textarea')].filter((f) => f.value !== '' && TEXT.test(f.type));
    const focused = document.activeElement;
    if (focused && focused !== root && root.contains(focused) && focused.tagName !== 'CANVAS') keep.push(focused);
    if (!keep.length) return null;
    const path = new Set();
    for (const kept of keep) for (let el = kept; el && el !== root && !path.has(el); el = el.parentElement) path.add(el);
    return path;
  }

  // Puts the view `next` in `root` (which stays) in place of what it shows.
  function placeView(root, next) {
    const path = pathTo(root);
    if (!path) {
      for (const kid of [...root.childNodes]) retire(kid);
      root.append(next);
      return;
    }
    const holder = document.createElement(root.tagName);
    holder.append(next);
    keepChildren(root, holder, path);
  }

  // Puts the region `next` where `old` is on screen; returns the element that now stands there.
  function placeRegion(old, next) {
    const path = pathTo(old);
    if (!path) {
      const focused = document.activeElement;
      if (focused && old.contains(focused)) focused.handlers = {};
      old.replaceWith(next);
      return next;
    }
    keepIn(old, next, path);
    return old;
  }

  return { onScreen, filledLater, placeView, placeRegion };
})();
