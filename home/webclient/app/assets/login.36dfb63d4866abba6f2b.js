// Sign-in pages: the organisation chooser and the set-up form's password checks.
(function () {
  'use strict';

  function chooser() {
    var form = document.getElementById('org-chooser');
    if (!form) return;
    var items = form.querySelectorAll('[data-org-id]');
    var button = document.getElementById('org-continue');
    function choose(item) {
      for (var i = 0; i < items.length; i++) items[i].classList.remove('active');
      item.classList.add('active');
      button.value = item.getAttribute('data-org-id');
    }
    for (var i = 0; i < items.length; i++) {
      items[i].addEventListener('click', function (e) { choose(e.currentTarget); });
    }
    var active = form.querySelector('[data-org-id].active') || items[0];
    if (active) choose(active);
  }

  function setUp() {
    var form = document.getElementById('bootstrap-form');
    if (!form) return;
    form.addEventListener('submit', function (e) {
      var password = document.getElementById('password').value;
      var confirm = document.getElementById('confirm_password').value;
      var tooShort = password.length < 6;
      var differ = password !== confirm;
      document.getElementById('password-length-hint').hidden = !tooShort;
      document.getElementById('password-match-hint').hidden = !differ;
      if (tooShort || differ) e.preventDefault();
    });
  }

  chooser();
  setUp();
})();
