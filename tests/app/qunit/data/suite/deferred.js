// Deferreds and promises: states, chaining (which runs later, on the page's timers), and
// joining several.
(function () {
  QUnit.module('deferred');

  QUnit.test('states and callbacks', function (assert) {
    var d = jQuery.Deferred(), seen = [];
    d.done(function (v) { seen.push('done ' + v); }).fail(function () { seen.push('fail'); })
     .progress(function (p) { seen.push('progress ' + p); }).always(function () { seen.push('always'); });
    assert.equal(d.state(), 'pending');
    d.notify(50);
    d.resolve('ok');
    d.reject();
    assert.equal(d.state(), 'resolved');
    assert.deepEqual(seen, ['progress 50', 'done ok', 'always']);
  });

  QUnit.test('then chains, later', function (assert) {
    var done = assert.async();
    var order = [];
    jQuery.Deferred().resolve(1).then(function (v) {
      order.push('first ' + v);
      return v + 1;
    }).then(function (v) {
      order.push('second ' + v);
      throw new Error('broken');
    }).then(null, function (e) {
      order.push('caught ' + e.message);
      assert.deepEqual(order, ['sync', 'first 1', 'second 2', 'caught broken']);
      done();
    });
    order.push('sync');
  });

  QUnit.test('when joins', function (assert) {
    var done = assert.async();
    var a = jQuery.Deferred(), b = jQuery.Deferred();
    jQuery.when(a, b, 3).done(function (x, y, z) {
      assert.deepEqual([x, y, z], ['a', 'b', 3]);
      done();
    });
    setTimeout(function () { b.resolve('b'); }, 5);
    setTimeout(function () { a.resolve('a'); }, 1);
  });
})();
