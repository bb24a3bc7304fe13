// The page's loading as jQuery's ready sees it: the states the document went through, ready
// handlers before the window's load is over, and handlers added after ready running later.
(function () {
  var order = [];
  jQuery(function () { order.push('ready1'); });
  jQuery(document).ready(function () { order.push('ready2'); });
  jQuery(window).on('load', function () { order.push('load'); });

  QUnit.module('ready');

  QUnit.test('the document goes loading, interactive, complete', function (assert) {
    assert.equal(readiness.whileParsing, 'loading', 'while its scripts run');
    assert.deepEqual(readiness.changes, ['interactive', 'complete'], 'readystatechange with each state');
    assert.deepEqual(readiness.order, ['DOMContentLoaded:interactive', 'load:complete'], 'content, then load');
    assert.equal(document.readyState, 'complete', 'now');
  });

  QUnit.test('ready handlers ran in order, and the load handlers', function (assert) {
    assert.ok(jQuery.isReady, 'jQuery is ready');
    assert.deepEqual(jQuery.grep(order, function (step) { return step != 'load'; }), ['ready1', 'ready2']);
    assert.equal(jQuery.inArray('load', order) >= 0, true, 'load was heard');
  });

  QUnit.test('a handler added after ready still runs, later', function (assert) {
    var done = assert.async();
    var ran = false;
    jQuery(function ($) {
      ran = true;
      assert.strictEqual($, jQuery, 'gets jQuery');
      done();
    });
    assert.notOk(ran, 'not at once');
  });

  QUnit.test('a script written while the page was parsed ran in its place', function (assert) {
    assert.strictEqual(window.afterWritten, true, 'the next script found its result and the written markup');
    assert.equal(jQuery('#written-paragraph').text(), 'written');
  });
})();
