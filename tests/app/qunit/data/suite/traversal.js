// Walking the tree from a selection.
(function () {
  QUnit.module('traversal');

  function ids(selection) {
    return selection.map(function () { return this.id; }).get().join(',');
  }

  QUnit.test('up', function (assert) {
    assert.equal(jQuery('#link').closest('div').attr('id'), 'main', 'closest');
    assert.equal(jQuery('#link').closest('#first').attr('id'), 'first', 'closest matching a parent');
    assert.equal(jQuery('#l2').closest('li').attr('id'), 'l2', 'closest is itself when it matches');
    assert.equal(ids(jQuery('#link').parents('div, p')), 'first,main,qunit-fixture');
    assert.equal(ids(jQuery('#link').parentsUntil('#qunit-fixture')), 'first,main');
    assert.equal(jQuery('#l1').parent().attr('id'), 'list');
    assert.equal(jQuery('#l1').offsetParent().length, 1);
  });

  QUnit.test('across', function (assert) {
    assert.equal(ids(jQuery('#l1').nextUntil('#l4')), 'l2,l3');
    assert.equal(ids(jQuery('#l4').prevAll()), 'l3,l2,l1');
    assert.equal(ids(jQuery('#l2').siblings()), 'l1,l3,l4');
    assert.equal(jQuery('#l1').next().attr('id'), 'l2');
    assert.equal(jQuery('#l1').prev().length, 0);
    assert.equal(ids(jQuery('#l3').nextAll().addBack()), 'l3,l4');
  });

  QUnit.test('down and within', function (assert) {
    assert.equal(ids(jQuery('#list').children('.item')), 'l1,l2,l3');
    assert.equal(jQuery('#main').find('li').length, 4);
    assert.equal(jQuery('#first').contents().length, 2, 'a text node and a link');
    assert.equal(jQuery('#main p').has('a').attr('id'), 'first');
    assert.equal(ids(jQuery('#list li').not('.item')), 'l4');
    assert.equal(jQuery('#l3').index(), 2, 'index among siblings');
    assert.equal(jQuery('#list li').index(document.getElementById('l2')), 1);
    assert.equal(ids(jQuery('#list li').slice(1, 3)), 'l2,l3');
    assert.equal(ids(jQuery('#list li').first().add('#l4')), 'l1,l4');
    assert.equal(jQuery('#list li').eq(-1).attr('id'), 'l4');
    assert.equal(jQuery('#list').find('li').end().attr('id'), 'list');
  });
})();
