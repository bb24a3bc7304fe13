// Requests for the application's own files through the library: JSON, text, scripts that run,
// parts of pages loaded into an element, a file that is not there, and the order of the
// callbacks and the global events.
(function () {
  QUnit.module('ajax');

  QUnit.test('JSON', function (assert) {
    var done = assert.async();
    jQuery.getJSON('ajax/data.json').done(function (data, status, xhr) {
      assert.equal(data.name, 'container');
      assert.deepEqual(data.numbers, [1, 2, 3]);
      assert.equal(status, 'success');
      assert.equal(xhr.status, 200);
    }).fail(function (xhr, status, error) {
      assert.ok(false, 'failed: ' + status + ' ' + error);
    }).always(done);
  });

  QUnit.test('text, with the callbacks in order', function (assert) {
    var done = assert.async();
    var order = [];
    jQuery.ajax({
      url: 'ajax/text.txt',
      dataType: 'text',
      beforeSend: function () { order.push('beforeSend'); },
      success: function (text) { order.push('success ' + jQuery.trim(text)); },
      complete: function (xhr, status) {
        order.push('complete ' + status);
        assert.deepEqual(order, ['beforeSend', 'success plain text answer', 'complete success']);
        done();
      }
    });
  });

  QUnit.test('a script that runs', function (assert) {
    var done = assert.async();
    window.loadedScriptValue = 0;
    jQuery.getScript('ajax/script.js').done(function () {
      assert.equal(window.loadedScriptValue, 42);
    }).fail(function (xhr, status, error) {
      assert.ok(false, 'failed: ' + status + ' ' + error);
    }).always(done);
  });

  QUnit.test('part of a page into an element', function (assert) {
    var done = assert.async();
    jQuery('#main').load('ajax/fragment.html #loaded p', function (text, status) {
      assert.equal(status, 'success');
      assert.equal(jQuery('#main > p.piece').length, 2);
      assert.equal(jQuery('#other-part').length, 0, 'only the part asked for');
      done();
    });
  });

  QUnit.test('a file that is not there', function (assert) {
    var done = assert.async();
    var global = [];
    jQuery(document).on('ajaxError.missing', function (e, xhr) { global.push('ajaxError ' + xhr.status); });
    jQuery.ajax({
      url: 'ajax/missing.json',
      dataType: 'json',
      complete: function (xhr, status) {
        jQuery(document).off('.missing');
        assert.equal(status, 'error');
        assert.deepEqual(global, ['ajaxError 404'], 'the global event came before complete');
        done();
      }
    }).fail(function (xhr, status) {
      assert.equal(xhr.status, 404);
      assert.equal(status, 'error');
    }).done(function () {
      assert.ok(false, 'no answer was expected');
    });
  });

  QUnit.test('the request raises load after readystatechange', function (assert) {
    var done = assert.async();
    var xhr = new XMLHttpRequest(), events = [];
    xhr.onreadystatechange = function () { if (xhr.readyState === 4) events.push('readystatechange 4'); };
    xhr.onload = function (e) { events.push('onload ' + e.type + ' ' + (e.target === xhr)); };
    xhr.addEventListener('load', function () { events.push('listener'); }, false);
    xhr.addEventListener('loadend', function () {
      events.push('loadend');
      assert.deepEqual(events, ['readystatechange 4', 'onload load true', 'listener', 'loadend']);
      done();
    }, false);
    xhr.open('GET', 'ajax/text.txt');
    xhr.send();
  });
})();
