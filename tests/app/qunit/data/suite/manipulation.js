// Changing the tree through the library: markup, text, inserting, wrapping, removing, cloning,
// and the scripts that markup brings.
(function () {
  QUnit.module('manipulation');

  QUnit.test('inserting markup, elements and selections', function (assert) {
    var list = jQuery('#list');
    list.append('<li id="l5">e</li>').prepend(document.createElement('li'));
    list.children().first().attr('id', 'l0');
    jQuery('<li id="between">x</li>').insertAfter('#l2');
    jQuery('#l1').before('<li id="before1">y</li>');
    assert.equal(list.children().map(function () { return this.id; }).get().join(','),
                 'l0,before1,l1,l2,between,l3,l4,l5');
    jQuery('#l5').appendTo('#main');
    assert.equal(jQuery('#main').children().last().attr('id'), 'l5', 'a node is moved, not copied');
    assert.equal(jQuery('#list #l5').length, 0);
  });

  QUnit.test('html and text', function (assert) {
    var p = jQuery('#second');
    p.html('<b>bold</b> &amp; <i>it</i>');
    assert.equal(p.children().length, 2);
    assert.equal(p.text(), 'bold & it');
    p.text('<b>not bold</b>');
    assert.equal(p.children().length, 0);
    assert.equal(p.html(), '&lt;b&gt;not bold&lt;/b&gt;');
    jQuery('#row1').parent().append('<tr id="row2"><td>3</td><td>4</td></tr>');
    assert.equal(document.getElementById('table').rows.length, 2, 'a row from markup goes into the table body');
    assert.equal(jQuery('#row2 td').length, 2);
  });

  QUnit.test('wrapping, replacing, removing', function (assert) {
    jQuery('#l1').wrap('<div class="wrapper"></div>');
    assert.equal(jQuery('#l1').parent().attr('class'), 'wrapper');
    jQuery('#l1').unwrap();
    assert.equal(jQuery('#l1').parent().attr('id'), 'list');
    jQuery('#list li').wrapAll('<div id="all"></div>');
    assert.equal(jQuery('#all').children().length, 4);
    jQuery('#second').wrapInner('<span class="inner"></span>');
    assert.equal(jQuery('#second > span.inner').text(), 'Two');
    jQuery('#l2').replaceWith('<li id="replaced">r</li>');
    assert.equal(jQuery('#l2').length, 0);
    assert.equal(jQuery('#replaced').index(), 1);
    var removed = jQuery('#l3').remove();
    assert.equal(removed.length, 1);
    assert.equal(jQuery('#l3').length, 0);
    jQuery('#main').empty();
    assert.equal(document.getElementById('main').childNodes.length, 0, 'empty leaves nothing');
  });

  QUnit.test('cloning keeps data and events only when asked', function (assert) {
    var clicks = 0;
    var original = jQuery('#l1').data('note', 'kept').on('click', function () { clicks++; });
    var deep = original.clone(true).attr('id', 'deep').appendTo('#list');
    var plain = original.clone().attr('id', 'plain').appendTo('#list');
    deep.trigger('click');
    plain.trigger('click');
    assert.equal(clicks, 1, 'only the deep clone has the handler');
    assert.equal(deep.data('note'), 'kept');
    assert.strictEqual(plain.data('note'), undefined);
    assert.equal(plain.text(), 'a');
  });

  QUnit.test('scripts in inserted markup run once, in order', function (assert) {
    window.scriptRuns = [];
    jQuery('#main').append('<script>scriptRuns.push("one");<\/script><p>between</p><script>scriptRuns.push("two");<\/script>');
    assert.deepEqual(window.scriptRuns, ['one', 'two']);
    var script = document.createElement('script');
    script.text = 'scriptRuns.push("created");';
    document.getElementsByTagName('head')[0].appendChild(script);
    assert.deepEqual(window.scriptRuns, ['one', 'two', 'created'], 'a script element put into the page runs');
    document.getElementById('second').innerHTML = '<script>scriptRuns.push("markup");<\/script>';
    assert.equal(window.scriptRuns.length, 3, 'markup set by innerHTML runs nothing');
    jQuery.globalEval('scriptRuns.push("global")');
    assert.equal(window.scriptRuns[3], 'global');
  });

  QUnit.test('parsing markup apart from the page', function (assert) {
    var nodes = jQuery.parseHTML('<p class="parsed">one</p><p class="parsed">two</p>');
    assert.equal(nodes.length, 2);
    jQuery('#main').append(nodes);
    assert.equal(jQuery('#main p.parsed').length, 2, 'nodes parsed apart go into the page');
    assert.strictEqual(nodes[0].ownerDocument, document);
  });
})();
