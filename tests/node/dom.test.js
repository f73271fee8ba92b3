// The page's element builder alone, on a small stand-in for the browser's document: what it makes of
// attributes and children, and that a text never becomes markup.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageModule } = require('../support/page_module');

// Elements that keep what the builder sets: attributes, properties, listeners and children in order.
class Node {}
class Element extends Node {
  constructor(tag) {
    super();
    Object.assign(this, { tag, attrs: {}, listeners: {}, children: [], style: {}, className: '' });
  }
  setAttribute(name, value) { this.attrs[name] = String(value); }
  addEventListener(type, fn) { this.listeners[type] = fn; }
  append(...kids) { this.children.push(...kids); }
}
const document = { createElement: (tag) => new Element(tag) };
// the module listens to the window's scroll and size for its toasts
const window = { addEventListener: () => {} };
const { h } = pageModule('dom.js', 'Dom', { document, Node, window });

test('the element builder: attributes as given, nothing for null or false, children flattened, texts kept as text', () => {
  const clicks = [];
  const click = (e) => clicks.push(e.type);
  const el = h('p', { class: 'x', title: 't', hidden: false, 'data-k': 'v', value: null, onclick: click, style: 'width: 1px',
    disabled: true, open: true }, [0, null, '<b>'], false, h('i', null, 'i'));
  assert.deepEqual([el.tag, el.className, { ...el.attrs }, el.handlers.click.length === 1 && el.handlers.click[0] === click, el.style.cssText, el.disabled, el.hidden],
    ['p', 'x', { title: 't', 'data-k': 'v', open: '' }, true, 'width: 1px', true, undefined]);
  assert.equal('value' in el, false);
  // the listener the element holds runs the handler given
  el.listeners.click.call(el, { type: 'click' });
  assert.deepEqual(clicks, ['click']);
  // '<b>' stays a string: the browser makes a text node of it
  assert.deepEqual(el.children.map((k) => (k instanceof Element ? k.tag : k)), ['0', '<b>', 'i']);
});
