// Selectors as ordinary pages write them, counted by hand on the fixture: tag, id, class and
// attribute selectors, combinators, and the pseudo-classes of CSS and of the library.
(function () {
  QUnit.module('selectors');

  QUnit.test('counted on the fixture', function (assert) {
    var cases = [
      ['#list li', 4], ['#list > li.item', 3], ['li.item.last', 1], ['#main p', 2], ['#main > p + p', 1],
      ['#title ~ p', 2], ['[name=color]', 2], ['#form input[type=checkbox]', 3], ['a[href^="sub/"]', 1],
      ['li:first', 1], ['li:last', 1], ['#list li:eq(1)', 1], ['#list li:even', 2], ['#list li:odd', 2],
      ['#list li:lt(2)', 2], ['#list li:gt(1)', 2], ['#list li:first-child', 1], ['#list li:last-child', 1],
      ['#list li:nth-child(2n+1)', 2], ['#list li:not(.item)', 1], ['#list li:empty', 1], ['#list li:parent', 3],
      ['#main p:contains("Two")', 1], ['#main p:has(a)', 1], ['#main :header', 1],
      ['#form :checked', 5], ['#form :checkbox', 3], ['#form :radio', 2], ['#form :text', 2],
      ['#form :input', 11], ['#form :disabled', 1], ['#form input:enabled', 7], ['#form :submit', 1],
      ['#form option:selected', 3], ['#single option:selected', 1],
      ['#main, #form', 2], ['#nothing-here', 0]
    ];
    for (var i = 0; i < cases.length; i++) {
      assert.equal(jQuery(cases[i][0]).length, cases[i][1], cases[i][0]);
    }
  });

  QUnit.test('visible and hidden', function (assert) {
    var fixture = document.getElementById('qunit-fixture');
    assert.ok(jQuery('#box').is(':visible'), 'a laid out box');
    assert.ok(jQuery('#sheet-hidden').is(':hidden'), 'hidden by a style sheet');
    var inline = jQuery('<div style="display:none">x</div>').appendTo(fixture);
    assert.ok(inline.is(':hidden'), 'hidden by its own style');
    assert.ok(jQuery('<span>detached</span>').is(':hidden'), 'not in the document');
    assert.equal(jQuery('#main *:visible').length, jQuery('#main *').length, 'every element of a shown part');
  });

  QUnit.test('selection in a context, and what matches', function (assert) {
    assert.equal(jQuery('li', '#list').length, 4, 'a selector as context');
    assert.equal(jQuery('.item', document.getElementById('list')).length, 3, 'an element as context');
    assert.ok(jQuery('#l2').is('.odd'), 'is');
    assert.ok(jQuery('#l2').is('li:nth-child(2)'));
    assert.notOk(jQuery('#l2').is('p'));
    assert.equal(jQuery('#list li').filter('.last').attr('id'), 'l3');
    assert.throws(function () { jQuery('li:nosuchpseudo'); }, /unsupported pseudo|Syntax error/, 'a bad selector');
  });
})();
