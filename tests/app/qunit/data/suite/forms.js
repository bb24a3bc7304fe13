// Forms through the library: serialising, resetting to the markup's defaults, and submit.
(function () {
  QUnit.module('forms');

  QUnit.test('serialising what a submit would send', function (assert) {
    assert.equal(jQuery('#form').serialize(),
                 'name=default%20name&agree=yes&color=red&single=b&multi=1&multi=3&notes=some%20notes');
    document.getElementById('other').checked = true;
    jQuery('#multi').val(['2']);
    jQuery('#name').val('x & y');
    var pairs = jQuery('#form').serializeArray();
    assert.deepEqual(pairs.slice(0, 3), [{name: 'name', value: 'x & y'}, {name: 'agree', value: 'yes'},
                                          {name: 'other', value: 'no'}]);
    assert.equal(jQuery('#form').serialize(),
                 'name=x%20%26%20y&agree=yes&other=no&color=red&single=b&multi=2&notes=some%20notes');
  });

  QUnit.test('reset puts the defaults back', function (assert) {
    jQuery('#name').val('changed');
    document.getElementById('agree').checked = false;
    document.getElementById('r2').checked = true;
    jQuery('#single').val('a');
    jQuery('#multi').val(['2']);
    document.getElementById('form').reset();
    assert.equal(jQuery('#name').val(), 'default name');
    assert.ok(document.getElementById('agree').checked);
    assert.ok(document.getElementById('r1').checked);
    assert.equal(jQuery('#single').val(), 'b');
    assert.deepEqual(jQuery('#multi').val(), ['1', '3']);
  });

  QUnit.test('a submit the page cancels', function (assert) {
    var seen = [];
    jQuery('#form').on('submit', function (e) { seen.push('submit'); e.preventDefault(); });
    document.getElementById('send').click();
    jQuery('#form').trigger('submit');
    assert.deepEqual(seen, ['submit', 'submit']);
  });
})();
