// The objects of the document model as the mode has them, which the library builds on.
(function () {
  QUnit.module('model');

  QUnit.test('page objects have their classes', function (assert) {
    var s = Object.prototype.toString;
    var cases = [
      [document.body, 'HTMLBodyElement'], [document, 'HTMLDocument'], [window, 'Window'],
      [document.createElement('div'), 'HTMLDivElement'], [document.createElement('select'), 'HTMLSelectElement'],
      [document.createTextNode('x'), 'Text'], [document.createDocumentFragment(), 'DocumentFragment'],
      [document.getElementsByTagName('li'), 'HTMLCollection'], [document.body.childNodes, 'NodeList'],
      [document.body.style, 'MSStyleCSSProperties'], [getComputedStyle(document.body), 'CSSStyleDeclaration'],
      [document.createEvent('MouseEvents'), 'MouseEvent'], [document.createEvent('Event'), 'Event']
    ];
    for (var i = 0; i < cases.length; i++) assert.equal(s.call(cases[i][0]), '[object ' + cases[i][1] + ']');
    assert.notOk(jQuery.isPlainObject(document.body), 'an element is no plain object');
    assert.ok(document.body instanceof HTMLElement && document.body instanceof Element && document.body instanceof Node,
              'instanceof along the chain');
    assert.notOk(document.createTextNode('x') instanceof Element, 'a text node is no element');
    assert.ok(document.createEvent('MouseEvents') instanceof Event, 'an event is an Event');
    assert.strictEqual(Object.getPrototypeOf(document.createElement('select')), HTMLSelectElement.prototype);
    assert.strictEqual(HTMLSelectElement.prototype.constructor, HTMLSelectElement);
    assert.equal(Node.ELEMENT_NODE, 1);
    assert.equal(document.body.DOCUMENT_NODE, 9);
  });

  QUnit.test('a native method acts on its this', function (assert) {
    var li = document.getElementById('l2');
    var matches = document.documentElement.msMatchesSelector;
    assert.strictEqual(matches.call(li, 'li'), true, 'msMatchesSelector on the li');
    assert.strictEqual(matches.call(document.documentElement, 'li'), false);
    assert.equal(HTMLElement.prototype.getAttribute.call(li, 'id'), 'l2');
    assert.equal(Element.prototype.getAttribute.apply(document.getElementById('l3'), ['class']), 'item last');
    assert.throws(function () { matches.call({}, 'li'); }, /Invalid calling object/, 'a plain object is refused');
    assert.throws(function () { HTMLSelectElement.prototype.add.call(document.body, null); }, /Invalid calling object/,
                  'an element of another kind is refused');
  });

  QUnit.test('a live collection read past its end is undefined', function (assert) {
    var items = document.getElementById('list').getElementsByTagName('li');
    assert.equal(items.length, 4);
    assert.strictEqual(items[4], undefined, 'indexing');
    assert.strictEqual(items.item(4), null, 'item()');
    assert.ok(items[0] === document.getElementById('l1'));
    var seen = 0;
    for (var i = 0, el; (el = items[i]) !== undefined; i++) seen++;
    assert.equal(seen, 4, 'a loop until undefined ends');
  });

  QUnit.test('computed style answers every property of the mode', function (assert) {
    var box = document.getElementById('box'), style = getComputedStyle(box);
    assert.equal(style.width, '100px', 'used width');
    assert.equal(style.paddingLeft, '7px');
    assert.equal(style.getPropertyValue('padding-left'), '7px', 'by its style name');
    assert.equal(style.getPropertyValue('paddingLeft'), '', 'a script name is no style name');
    assert.equal(style.borderTopWidth, '2px');
    assert.equal(style.opacity, '1', 'initial value of a property nobody set');
    assert.equal(style.position, 'static');
    assert.equal(style.cssFloat, 'none');
    assert.equal(style.display, 'block');
    assert.equal(style.visibility, 'visible', 'inherited from the root');
    assert.strictEqual(style.noSuchProperty, undefined);
    assert.equal(style.getPropertyValue('no-such-property'), '');
    box.style.opacity = '0.5';
    assert.equal(Number(getComputedStyle(box).opacity), 0.5, 'as set');
    box.style.removeProperty('opacity');
    box.style.setProperty('margin-left', '9px', '');
    assert.equal(box.style.marginLeft, '9px', 'setProperty');
    assert.equal(box.style.removeProperty('margin-left'), '9px', 'removeProperty answers the old value');
    assert.equal(box.style.marginLeft, '');
  });

  QUnit.test('client rectangles follow display', function (assert) {
    var box = document.getElementById('box');
    assert.equal(box.getClientRects().length, 1, 'a displayed element');
    var rect = box.getClientRects()[0], bounds = box.getBoundingClientRect();
    assert.equal(rect.left, bounds.left);
    assert.equal(rect.bottom - rect.top, 50 + 2 * 5 + 2 * 2, 'the border box');
    assert.equal(document.getElementById('sheet-hidden').getClientRects().length, 0, 'display none');
    assert.equal(document.createElement('div').getClientRects().length, 0, 'not in the document');
  });

  QUnit.test('documents made by script', function (assert) {
    var made = document.implementation.createHTMLDocument('made');
    assert.equal(made.title, 'made');
    made.body.innerHTML = '<form></form><form></form>';
    assert.equal(made.body.childNodes.length, 2, 'its body parses markup');
    assert.ok(document.implementation.hasFeature('HTML', '1.0'));
    var moved = made.createElement('span');
    moved.id = 'from-made';
    document.getElementById('main').appendChild(moved);
    assert.strictEqual(moved.ownerDocument, document, 'adopted when put into the page');
    assert.strictEqual(document.getElementById('from-made'), moved);
    assert.equal(document.doctype.name, 'html', "the page's own document type");
    assert.equal(document.doctype.nodeType, 10);
    var type = document.implementation.createDocumentType('svg', '-//W3C//DTD SVG 1.1//EN',
                                                          'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd');
    var xml = document.implementation.createDocument('http://www.w3.org/2000/svg', 'svg', type);
    assert.strictEqual(xml.doctype, type, 'a document with a type');
    assert.equal(xml.doctype.publicId, '-//W3C//DTD SVG 1.1//EN');
    assert.equal(xml.documentElement.tagName.toLowerCase(), 'svg', 'and its element');
    assert.equal(xml.childNodes.length, 2);
  });

  QUnit.test('addresses are absolute, their dot segments resolved', function (assert) {
    // Either separator may stand in the container's own addresses: compared with one.
    function slashes(address) { return address.replace(/\\/g, '/'); }
    var link = document.getElementById('link');
    var folder = slashes(location.href.replace(/[^\/\\]*$/, ''));
    assert.equal(link.getAttribute('href'), 'sub/../page.html?x=1#top', 'the attribute as written');
    assert.equal(slashes(link.href), folder + 'page.html?x=1#top', 'the property resolved');
    assert.equal(link.search, '?x=1');
    assert.equal(link.hash, '#top');
    var a = document.createElement('a');
    a.href = './one/./two/../three.html';
    assert.equal(slashes(a.href), folder + 'one/three.html');
    assert.equal(slashes(document.getElementById('form').action), folder + 'submitted.html');
  });

  QUnit.test('the window is its own parent and top', function (assert) {
    assert.strictEqual(window.parent, window);
    assert.strictEqual(window.top, window);
    assert.strictEqual(window.frameElement, null);
  });
})();
