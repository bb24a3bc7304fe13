// Events through the library: bound, delegated, namespaced and triggered handlers, the event
// object the library builds from the native one, keys with their modifiers, and what a click
// on a checkbox or a label does.
(function () {
  QUnit.module('events');

  QUnit.test('bound, one-time and removed handlers', function (assert) {
    var seen = [];
    var li = jQuery('#l1');
    function handler(e) { seen.push(e.type + ':' + this.id); }
    li.on('click', handler).one('click', function () { seen.push('once'); });
    li.trigger('click');
    li.trigger('click');
    li.off('click', handler);
    li.trigger('click');
    assert.deepEqual(seen, ['click:l1', 'once', 'click:l1']);
  });

  QUnit.test('delegated handlers see the element that matched', function (assert) {
    var seen = [];
    jQuery('#list').on('click', 'li.item', function (e) {
      seen.push(this.id + '<' + e.delegateTarget.id + '@' + e.currentTarget.id);
    });
    jQuery('#l2').trigger('click');
    jQuery('#l4').trigger('click');
    document.getElementById('l3').click();
    assert.deepEqual(seen, ['l2<list@l2', 'l3<list@l3'], 'the item, not the one without the class');
  });

  QUnit.test('namespaced handlers go together', function (assert) {
    var seen = [];
    var p = jQuery('#first');
    p.on('click.alpha', function () { seen.push('a'); });
    p.on('click.beta', function () { seen.push('b'); });
    p.on('custom.alpha', function () { seen.push('custom'); });
    p.trigger('click.alpha');
    p.off('.alpha');
    p.trigger('click');
    p.trigger('custom');
    assert.deepEqual(seen, ['a', 'b']);
  });

  QUnit.test('triggered events carry data, bubble and can be stopped', function (assert) {
    var seen = [];
    jQuery('#main').on('ping', function (e, a, b) { seen.push('main:' + a + b + ':' + e.target.id); });
    jQuery('#first').on('ping', function (e) { seen.push('first'); });
    jQuery('#link').trigger('ping', ['x', 'y']);
    jQuery('#first').off('ping').on('ping', function (e) { e.stopPropagation(); seen.push('stopped'); });
    jQuery('#link').trigger('ping', ['x', 'y']);
    assert.deepEqual(seen, ['first', 'main:xy:link', 'stopped']);
    var handled = jQuery('#link').triggerHandler('nothing');
    assert.strictEqual(handled, undefined);
  });

  QUnit.test('native events through the library', function (assert) {
    var got;
    jQuery('#l1').on('click', function (e) { got = e; return false; });
    var native = document.createEvent('MouseEvents');
    native.initMouseEvent('click', true, true, window, 1, 0, 0, 5, 6, true, false, true, false, 0, null);
    var allowed = document.getElementById('l1').dispatchEvent(native);
    assert.strictEqual(allowed, false, 'returning false cancels');
    assert.ok(got.isDefaultPrevented() && got.isPropagationStopped());
    assert.equal(got.target.id, 'l1');
    assert.strictEqual(got.originalEvent, native);
    assert.strictEqual(got.ctrlKey, true);
    assert.strictEqual(got.shiftKey, true);
    assert.strictEqual(got.altKey, false);
    assert.equal(got.which, 1, 'the left button');
    assert.equal(got.clientX, 5);
  });

  QUnit.test('keys with modifiers', function (assert) {
    var keys = [];
    jQuery(document).on('keydown.shortcut', function (e) {
      if (e.ctrlKey && e.which === 83) keys.push('save');
      if (!e.ctrlKey) keys.push('plain ' + e.which);
    });
    jQuery('#name').trigger(jQuery.Event('keydown', {which: 83, ctrlKey: true}));
    jQuery('#name').trigger(jQuery.Event('keydown', {which: 65}));
    var native = document.createEvent('KeyboardEvent');
    native.initKeyboardEvent('keydown', true, true, window, 's', 0, 'Control Shift', false, 'en-US');
    var received;
    jQuery('#name').on('keydown', function (e) { received = e; });
    document.getElementById('name').dispatchEvent(native);
    jQuery(document).off('.shortcut');
    assert.deepEqual(keys, ['save', 'plain 65']);
    assert.strictEqual(received.ctrlKey, true);
    assert.strictEqual(received.shiftKey, true);
    assert.equal(received.key, 's');
  });

  QUnit.test('a click toggles a checkbox, then it changes; a label clicks its box', function (assert) {
    var seen = [];
    var box = jQuery('#other');
    box.on('click', function () { seen.push('click:' + this.checked); });
    box.on('change', function () { seen.push('change:' + this.checked); });
    document.getElementById('other').click();
    assert.deepEqual(seen, ['click:true', 'change:true'], 'click() checks it before the page hears of it');
    box.trigger('click');
    assert.strictEqual(document.getElementById('other').checked, false, 'a triggered click unchecks it');
    seen = [];
    document.getElementById('label-for').click();
    assert.deepEqual(seen, ['click:true', 'change:true'], 'the label with for= clicks its box');
    document.getElementById('label-wrap').click();
    assert.strictEqual(document.getElementById('wrapped').checked, true, 'the wrapping label checks its box');
    jQuery('#wrapped').on('click', function (e) { e.preventDefault(); });
    document.getElementById('wrapped').click();
    assert.strictEqual(document.getElementById('wrapped').checked, true, 'a cancelled click changes nothing');
    document.getElementById('r2').click();
    assert.strictEqual(document.getElementById('r1').checked, false, 'a radio button click unchecks its group');
  });

  QUnit.test('focus and blur', function (assert) {
    var seen = [];
    jQuery('#name').on('focus blur', function (e) { seen.push(e.type); });
    jQuery('#name').trigger('focus');
    assert.strictEqual(document.activeElement, document.getElementById('name'));
    jQuery('#notes').trigger('focus');
    assert.deepEqual(seen, ['focus', 'blur']);
  });
})();
