// Effects run on the page's timers: each reaches its end state and calls its callback; queued
// ones run in turn; stopping jumps to the end.
(function () {
  QUnit.module('effects');

  QUnit.test('fading and sliding end where they should', function (assert) {
    var done = assert.async();
    var box = jQuery('#box');
    box.fadeOut(30, function () {
      assert.equal(box.css('display'), 'none', 'faded out');
      box.fadeIn(30, function () {
        assert.equal(Number(box.css('opacity')), 1, 'faded in');
        box.slideUp(30, function () {
          assert.ok(box.is(':hidden'), 'slid up');
          box.slideDown(30, function () {
            assert.equal(box.height(), 50, 'slid down to its height');
            done();
          });
        });
      });
    });
  });

  QUnit.test('animate, queue and delay', function (assert) {
    var done = assert.async();
    var box = jQuery('#box'), steps = [];
    box.animate({width: 60}, 30, function () { steps.push('width ' + box.width()); })
       .delay(10)
       .queue(function (next) { steps.push('queued'); next(); })
       .animate({marginLeft: '10px'}, 20, function () {
         steps.push('margin ' + box.css('margin-left'));
         assert.deepEqual(steps, ['width 60', 'queued', 'margin 10px']);
         done();
       });
  });

  QUnit.test('stop jumps to the end', function (assert) {
    var box = jQuery('#box');
    box.animate({height: 10}, 10000);
    box.stop(true, true);
    assert.equal(box.height(), 10);
    assert.equal(box.queue().length, 0);
    box.animate({height: 20}, 10000).animate({height: 30}, 10000);
    box.finish();
    assert.equal(box.height(), 30, 'finish ends every queued one');
    assert.equal(box.queue().length, 0);
  });
})();
