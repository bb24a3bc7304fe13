// Class names through the library.
(function () {
  QUnit.module('classes');

  QUnit.test('add, remove, toggle, has', function (assert) {
    var li = jQuery('#l1');
    li.addClass('one two');
    assert.equal(li.attr('class'), 'item one two');
    assert.ok(li.hasClass('two'));
    li.removeClass('item two');
    assert.equal(li.attr('class'), 'one');
    li.toggleClass('one').toggleClass('three');
    assert.equal(li.attr('class'), 'three');
    li.toggleClass('four', false);
    assert.notOk(li.hasClass('four'));
    jQuery('#list li').addClass(function (i) { return 'n' + i; });
    assert.ok(jQuery('#l3').hasClass('n2'));
    assert.equal(document.getElementById('l3').className, 'item last n2');
    assert.equal(jQuery('#list .item').length, 2, 'selectors see the change');
  });
})();
