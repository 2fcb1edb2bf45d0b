// The step viewer's controls. The page holds every grid whole; this shows
// one step at a time: its column highlighted in every grid, the sentence on
// it under each grid's heading. Step 0 is before the first reference. The
// results of the steps not yet reached (frames, faults, evictions, the
// totals) stay hidden, so that a class works each one out before it is
// shown, unless Show all (key A) shows them.
// The data element holds {"steps": N, "explain": [[sentence of step 1, ...]
// for each grid, in the order of the grids on the page]}.
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('data').textContent);
  var last = data.steps;
  var sections = document.querySelectorAll('section.grid');
  var grids = [];
  for (var g = 0; g < sections.length; g++) {
    grids.push({
      columns: sections[g].querySelectorAll('.body > .c:not(.lab)'),
      explain: sections[g].querySelector('.explain'),
      lines: data.explain[g]
    });
  }
  var scroller = document.getElementById('grids');
  var field = document.getElementById('jump');
  var playButton = document.getElementById('play');
  var position = document.getElementById('position');
  var speed = document.getElementById('speed');
  var allButton = document.getElementById('all');
  var step = 0;
  var timer = null;

  // Invariant: a step column holds the class later exactly when its step is
  // after the one shown.
  document.body.classList.add('stepping');
  for (var h = 0; h < grids.length; h++) {
    for (var c = 0; c < grids[h].columns.length; c++) {
      grids[h].columns[c].classList.add('later');
    }
  }

  // Marks the columns between step and next (0-based from..to) as reached or not.
  function unfold(next) {
    var from = Math.min(step, next);
    var to = Math.max(step, next);
    for (var k = 0; k < grids.length; k++) {
      for (var i = from; i < to; i++) {
        grids[k].columns[i].classList.toggle('later', i >= next);
      }
    }
    document.body.classList.toggle('done', next >= last);
  }

  function toggleAll() {
    var on = document.body.classList.toggle('all');
    allButton.classList.toggle('on', on);
    allButton.setAttribute('aria-pressed', on ? 'true' : 'false');
  }

  // Brings the step's column into the scroller's view, centred, when it is
  // out of it or under the sticky labels.
  function reveal(column) {
    var box = scroller.getBoundingClientRect();
    var cell = column.getBoundingClientRect();
    var label = column.parentNode.firstElementChild.getBoundingClientRect();
    if (cell.left < label.right || cell.right > box.right) {
      scroller.scrollLeft += cell.left - (label.right + box.right) / 2 + cell.width / 2;
    }
  }

  // Shows step next (clamped to 0..last).
  function show(next) {
    next = Math.max(0, Math.min(last, next));
    unfold(next);
    for (var k = 0; k < grids.length; k++) {
      var grid = grids[k];
      if (step > 0) {
        grid.columns[step - 1].classList.remove('cur');
      }
      if (next > 0) {
        grid.columns[next - 1].classList.add('cur');
        grid.explain.textContent = 'Step ' + next + ': ' + grid.lines[next - 1];
      } else {
        grid.explain.textContent = 'Before the first reference.';
      }
    }
    step = next;
    field.value = String(step);
    position.textContent = 'step ' + step + ' of ' + last;
    if (step > 0 && grids.length > 0) {
      reveal(grids[0].columns[step - 1]);
    }
    if (step >= last) {
      pause();
    }
  }

  function pause() {
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
    playButton.textContent = 'Play';
    playButton.classList.remove('on');
    playButton.setAttribute('aria-pressed', 'false');
  }

  function play() {
    if (step >= last) {
      show(0);
    }
    pause();
    timer = setInterval(function () {
      show(step + 1);
    }, Number(speed.value));
    playButton.textContent = 'Pause';
    playButton.classList.add('on');
    playButton.setAttribute('aria-pressed', 'true');
  }

  function toggle() {
    if (timer === null) {
      play();
    } else {
      pause();
    }
  }

  // Jumps to the step in the number field; a field that holds no step is
  // set back to the step shown.
  function jump() {
    var wanted = Number(field.value);
    if (field.value.trim() === '' || !Number.isInteger(wanted)) {
      field.value = String(step);
      return;
    }
    pause();
    show(wanted);
  }

  document.getElementById('first').addEventListener('click', function () { pause(); show(0); });
  document.getElementById('back').addEventListener('click', function () { pause(); show(step - 1); });
  document.getElementById('forward').addEventListener('click', function () { pause(); show(step + 1); });
  document.getElementById('last').addEventListener('click', function () { pause(); show(last); });
  playButton.addEventListener('click', toggle);
  allButton.addEventListener('click', toggleAll);
  field.addEventListener('change', jump);
  speed.addEventListener('change', function () {
    if (timer !== null) {
      play();
    }
  });

  var keys = {
    ' ': toggle,
    'ArrowRight': function () { pause(); show(step + 1); },
    'ArrowLeft': function () { pause(); show(step - 1); },
    'Home': function () { pause(); show(0); },
    'End': function () { pause(); show(last); },
    'a': toggleAll,
    'A': toggleAll
  };

  document.addEventListener('keydown', function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey) {
      return;
    }
    if (e.target === field) {
      if (e.key === 'Enter') {
        e.preventDefault();
        jump();
        field.blur();
      } else if (e.key === 'Escape') {
        field.value = String(step);
        field.blur();
      }
      return;
    }
    if (e.target === speed && e.key !== ' ') {
      return;
    }
    if (/^[0-9]$/.test(e.key)) {
      // A digit starts a step number in the field; Enter jumps to it.
      e.preventDefault();
      field.focus();
      field.value = e.key;
      return;
    }
    var action = keys[e.key];
    if (action) {
      e.preventDefault();
      action();
    }
  });
  // Space on a focused button would also click it on release.
  document.addEventListener('keyup', function (e) {
    if (e.key === ' ' && e.target.tagName === 'BUTTON') {
      e.preventDefault();
    }
  });

  show(0);
}());
