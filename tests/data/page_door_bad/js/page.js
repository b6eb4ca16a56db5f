(function () {
  var Z = window.__ZEF = window.__ZEF || {};
  Z.scripts = [
    'js/tracks.js',
    'js/tracks.js',
    'js/gone.js'
  ];
})();
