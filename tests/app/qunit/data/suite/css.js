// Style and geometry through the library: reading and writing style, sizes with and without
// paddings, borders and margins, places, and showing and hiding.
(function () {
  QUnit.module('css');

  QUnit.test('reading and writing style', function (assert) {
    var box = jQuery('#box');
    assert.equal(box.css('width'), '100px');
    assert.equal(box.css('padding-left'), '7px', 'by the style name');
    assert.equal(box.css('paddingTop'), '5px', 'by the script name');
    assert.equal(box.css('display'), 'block');
    box.css({height: 30, 'margin-left': '4px', opacity: 0.25});
    assert.equal(box.css('height'), '30px', 'a number is pixels');
    assert.equal(document.getElementById('box').style.marginLeft, '4px');
    assert.equal(Number(box.css('opacity')), 0.25);
    box.css('height', '');
    assert.equal(box.css('height'), '50px', 'back to the style sheet');
  });

  QUnit.test('sizes', function (assert) {
    var box = jQuery('#box');
    assert.equal(box.width(), 100);
    assert.equal(box.height(), 50);
    assert.equal(box.innerWidth(), 114, 'with padding');
    assert.equal(box.outerWidth(), 118, 'with border');
    assert.equal(box.outerWidth(true), 124, 'with margin');
    assert.equal(box.outerHeight(), 64);
    box.width(80);
    assert.equal(document.getElementById('box').offsetWidth, 80 + 14 + 4);
    var hidden = jQuery('#sheet-hidden').css({width: '60px', height: '20px'});
    assert.equal(hidden.width(), 60, 'a hidden element is measured as shown');
    assert.ok(hidden.is(':hidden'), 'and stays hidden');
  });

  QUnit.test('places', function (assert) {
    var fixture = jQuery('#qunit-fixture').offset();
    var box = jQuery('#box').css('position', 'relative').offset();
    assert.ok(box.top > fixture.top, 'below the fixture top');
    assert.equal(box.left - fixture.left, 3, 'its margin in from the fixture');
    assert.equal(jQuery('#box').position().left, 0, 'a position leaves the margin out');
    var child = jQuery('<div style="position:absolute;left:12px;top:8px;width:5px;height:5px"></div>').appendTo('#box');
    assert.equal(child.position().left, 12);
    assert.equal(child.position().top, 8);
    assert.equal(child.offset().left - jQuery('#box').offset().left, 12 + 2, 'inside the border');
    assert.equal(jQuery(window).scrollTop(), 0);
  });

  QUnit.test('show, hide and toggle restore what was shown', function (assert) {
    var li = jQuery('#l1');
    li.hide();
    assert.equal(li.css('display'), 'none');
    assert.ok(li.is(':hidden'));
    li.show();
    assert.equal(li.css('display'), 'list-item', 'back to its own kind');
    assert.equal(document.getElementById('l1').style.display, '');
    jQuery('#sheet-hidden').show();
    assert.equal(jQuery('#sheet-hidden').css('display'), 'block', 'shown against the style sheet');
    var span = jQuery('<span>s</span>').appendTo('#main').hide();
    span.toggle();
    assert.equal(span.css('display'), 'inline');
    span.toggle(false);
    assert.ok(span.is(':hidden'));
  });
})();
