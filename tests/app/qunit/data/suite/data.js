// Data kept with elements, and data-* attributes read as values.
(function () {
  QUnit.module('data');

  QUnit.test('values kept with an element', function (assert) {
    var li = jQuery('#l1');
    li.data('count', 3).data({name: 'first', list: [1, 2]});
    assert.equal(li.data('count'), 3);
    assert.deepEqual(li.data('list'), [1, 2]);
    assert.strictEqual(jQuery('#l1').data('name'), 'first', 'found again from another selection');
    assert.ok(jQuery.hasData(document.getElementById('l1')));
    li.removeData('count');
    assert.strictEqual(li.data('count'), undefined);
    assert.strictEqual(jQuery.data(document.getElementById('l1'), 'name'), 'first');
  });

  QUnit.test('data attributes become values', function (assert) {
    var el = jQuery('<div data-number="12" data-flag="true" data-json=\'{"a":[1]}\' data-text="hello" data-with-dashes="x"></div>');
    assert.strictEqual(el.data('number'), 12);
    assert.strictEqual(el.data('flag'), true);
    assert.deepEqual(el.data('json'), {a: [1]});
    assert.strictEqual(el.data('text'), 'hello');
    assert.strictEqual(el.data('withDashes'), 'x');
    assert.deepEqual(Object.keys(el.data()).sort(), ['flag', 'json', 'number', 'text', 'withDashes']);
  });

  QUnit.test('removing an element lets its data and handlers go', function (assert) {
    var fired = 0;
    var li = jQuery('#l2').data('x', 1).on('click', function () { fired++; });
    var element = li[0];
    li.remove();
    assert.notOk(jQuery.hasData(element), 'nothing kept');
    jQuery(element).trigger('click');
    assert.equal(fired, 0, 'no handler left');
    jQuery('#list').empty();
    assert.equal(jQuery('#list').children().length, 0);
  });
})();
