// The library's utilities over plain values and page objects.
(function () {
  QUnit.module('utilities');

  QUnit.test('types', function (assert) {
    assert.equal(jQuery.type([]), 'array');
    assert.equal(jQuery.type(null), 'null');
    assert.equal(jQuery.type(/x/), 'regexp');
    assert.equal(jQuery.type(new Date()), 'date');
    assert.equal(jQuery.type(document.body), 'object');
    assert.ok(jQuery.isPlainObject({a: 1}));
    assert.notOk(jQuery.isPlainObject(document.body), 'an element');
    assert.notOk(jQuery.isPlainObject(window), 'the window');
    assert.notOk(jQuery.isPlainObject(document.getElementsByTagName('li')), 'a collection');
    assert.ok(jQuery.isFunction(jQuery.noop));
    assert.ok(jQuery.isWindow(window));
    assert.ok(jQuery.isEmptyObject({}));
    assert.ok(jQuery.isNumeric('4.5'));
    assert.ok(Array.isArray(jQuery.makeArray(document.getElementById('list').childNodes)), 'a node list made an array');
    assert.equal(jQuery.makeArray(document.getElementsByTagName('li')).length, jQuery('li').length);
  });

  QUnit.test('collections and objects', function (assert) {
    var seen = [];
    jQuery.each({a: 1, b: 2}, function (key, value) { seen.push(key + value); });
    jQuery.each(jQuery('#list li'), function (i, el) { seen.push(i + el.id); });
    assert.deepEqual(seen, ['a1', 'b2', '0l1', '1l2', '2l3', '3l4']);
    assert.deepEqual(jQuery.map([1, 2, 3], function (n) { return n > 1 ? [n, n] : null; }), [2, 2, 3, 3]);
    assert.deepEqual(jQuery.grep([1, 2, 3, 4], function (n) { return n % 2; }), [1, 3]);
    assert.equal(jQuery.inArray(3, [1, 2, 3]), 2);
    assert.deepEqual(jQuery.merge([1], [2, 3]), [1, 2, 3]);
    var deep = jQuery.extend(true, {}, {a: {b: 1, list: [1]}}, {a: {c: 2}});
    assert.deepEqual(deep, {a: {b: 1, list: [1], c: 2}});
    assert.equal(jQuery.trim('  padded \t'), 'padded');
    assert.deepEqual(jQuery.parseJSON('{"n":[1,{"x":null}]}'), {n: [1, {x: null}]});
    assert.equal(jQuery.param({a: [1, 2], b: 'x y'}), 'a%5B%5D=1&a%5B%5D=2&b=x%20y');
    var bound = jQuery.proxy(function () { return this.v; }, {v: 'bound'});
    assert.equal(bound(), 'bound');
    assert.ok(jQuery.contains(document.getElementById('main'), document.getElementById('link')));
    assert.notOk(jQuery.contains(document.getElementById('link'), document.getElementById('main')));
    assert.ok(jQuery.now() > 0);
  });

  QUnit.test('unique and sorted', function (assert) {
    var list = [document.getElementById('l3'), document.getElementById('l1'), document.getElementById('l3')];
    var sorted = jQuery.uniqueSort(list);
    assert.equal(sorted.length, 2);
    assert.equal(sorted[0].id, 'l1', 'in document order');
    assert.equal(jQuery('#l3, #title, #l1').map(function () { return this.id; }).get().join(','), 'title,l1,l3');
  });
})();
