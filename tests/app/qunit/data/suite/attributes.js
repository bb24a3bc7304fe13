// Attributes and properties, apart as the mode keeps them, and values of form controls.
(function () {
  QUnit.module('attributes');

  QUnit.test('attributes', function (assert) {
    var link = jQuery('#link');
    assert.equal(link.attr('href'), 'sub/../page.html?x=1#top');
    link.attr({title: 'the link', 'data-x': '1'});
    assert.equal(link.attr('title'), 'the link');
    assert.equal(document.getElementById('link').title, 'the link', 'a reflected property');
    link.removeAttr('title');
    assert.strictEqual(link.attr('title'), undefined);
    assert.strictEqual(jQuery('#agree').attr('checked'), 'checked', 'a boolean attribute reads its name');
    assert.strictEqual(jQuery('#other').attr('checked'), undefined);
  });

  QUnit.test('checked: the state apart from the attribute', function (assert) {
    var box = document.getElementById('other');
    box.checked = true;
    assert.strictEqual(box.checked, true);
    assert.strictEqual(box.getAttribute('checked'), null, 'the attribute is not written');
    assert.strictEqual(box.defaultChecked, false);
    box.defaultChecked = true;
    assert.equal(box.getAttribute('checked'), '', 'defaultChecked is the attribute');
    var agree = document.getElementById('agree');
    agree.checked = false;
    assert.ok(agree.hasAttribute('checked'), 'unchecking keeps the attribute');
    assert.strictEqual(jQuery('#agree').prop('checked'), false);
    jQuery('#agree').prop('checked', true);
    assert.ok(jQuery('#agree').is(':checked'));
    document.getElementById('r2').checked = true;
    assert.strictEqual(document.getElementById('r1').checked, false, 'a radio button of the group unchecks');
  });

  QUnit.test('value: the state apart from the attribute', function (assert) {
    var field = document.getElementById('name');
    field.value = 'typed';
    assert.equal(field.value, 'typed');
    assert.equal(field.getAttribute('value'), 'default name', 'the attribute keeps the default');
    assert.equal(field.defaultValue, 'default name');
    field.defaultValue = 'new default';
    assert.equal(field.value, 'typed', 'a changed value does not follow the default');
    assert.equal(jQuery('#name').val(), 'typed');
    jQuery('#name').val('from jquery');
    assert.equal(field.value, 'from jquery');
    assert.equal(jQuery('#agree').val(), 'yes');
    var fresh = document.createElement('input');
    fresh.type = 'checkbox';
    assert.equal(fresh.value, 'on', 'a checkbox without a value is "on"');
  });

  QUnit.test('selected: one or several', function (assert) {
    var single = document.getElementById('single'), multi = document.getElementById('multi');
    assert.equal(single.selectedIndex, 1);
    assert.equal(jQuery('#single').val(), 'b');
    single.options[2].selected = true;
    assert.equal(single.selectedIndex, 2, 'one choice: the new one alone');
    assert.strictEqual(single.options[1].selected, false);
    assert.equal(jQuery('#single').val(), 'C', 'an option without a value gives its text');
    assert.deepEqual(jQuery('#multi').val(), ['1', '3'], 'several choices');
    assert.equal(multi.selectedIndex, 0, 'the first chosen');
    multi.options[1].selected = true;
    assert.deepEqual(jQuery('#multi').val(), ['1', '2', '3'], 'choosing one keeps the others');
    jQuery('#multi').val(['2']);
    assert.deepEqual(jQuery('#multi').val(), ['2']);
    assert.strictEqual(multi.options[0].defaultSelected, true, 'the default stays');
    multi.selectedIndex = -1;
    assert.deepEqual(jQuery('#multi').val(), [], 'none chosen');
    assert.equal(jQuery('#multi option:selected').length, 0);
  });

  QUnit.test('properties', function (assert) {
    assert.equal(jQuery('#single').prop('type'), 'select-one');
    assert.equal(jQuery('#multi').prop('type'), 'select-multiple');
    assert.equal(jQuery('#notes').prop('tagName'), 'TEXTAREA');
    assert.equal(jQuery('#off').prop('disabled'), true);
    jQuery('#off').prop('disabled', false);
    assert.strictEqual(document.getElementById('off').hasAttribute('disabled'), false, 'disabled is the attribute');
    var el = document.getElementById('l1');
    jQuery(el).prop('custom', 42);
    assert.strictEqual(el.custom, 42, 'an expando');
    jQuery(el).removeProp('custom');
    assert.strictEqual(el.custom, undefined);
    assert.equal(jQuery('#notes').val(), 'some notes');
  });
})();
