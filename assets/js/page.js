// The page's one door: the namespace every script registers into, the one
// place that sets the globals the window's scripts name, and the list the
// page's scripts load from, in order.
(function () {
  'use strict';
  var Z = window.__ZEF = window.__ZEF || {};

  // Cesium starts a geometry worker per core (less one), each with a heap of
  // its own that every redrawn batch leaves garbage in; on a machine of many
  // cores they hold hundreds of MB more before any of them collects. With two
  // cores' worth the page's memory stays flat while colleagues' changes come in.
  try {
    if ((navigator.hardwareConcurrency || 0) > 2)
      Object.defineProperty(navigator, 'hardwareConcurrency', { value: 2, configurable: true });
  } catch (e) { /* the engine's own count stays */ }

  // The page functions and objects the window's scripts call by their global
  // name (visualizeScene, ZEF_Draw, ...): a script registers one here, and
  // publish() makes it the global of that name.
  Z.api = Z.api || {};
  var published = {};

  Z.publish = function () {
    Object.keys(Z.api).forEach(function (name) {
      var v = Z.api[name];
      if (published[name] === v && name in published) return;
      published[name] = v;
      window[name] = v;
    });
  };

  // A global that is state rather than a function (the bridge object, the
  // window's flags): written here too, so that nothing else writes to window.
  Z.setGlobal = function (name, value) {
    window[name] = value;
  };

  // The page objects the window's scripts name directly (ZEF.selectedRouteId, ZEF.mergedByAlt, ...).
  Z.setGlobal('ZEF', window.ZEF || {});

  // The preamble of every script that draws: its body runs with the namespace,
  // Cesium and the viewer, and not at all when the viewer is missing.
  Z.withViewer = function (body) {
    var viewer = Z.viewer;
    if (!viewer) return;
    body(Z, window.Cesium, viewer);
  };

  // Every script of the page, in load order. The queue comes first so that no
  // script of the window is lost while Cesium loads; the viewer (scene.js)
  // comes before everything that draws, the canvas's event handler
  // (interaction.js) before the scripts that register for its gestures; the
  // channel comes last, so that the queue runs only once every page function
  // exists.
  Z.scripts = [
    'js/compat.js',
    'js/command_queue.js',
    'Cesium/Cesium.js',
    'qrc:///qtwebchannel/qwebchannel.js',
    'js/util.js',
    'js/drawable.js',
    'js/scene.js',
    'js/terrain.js',
    'js/view.js',
    'js/interaction.js',
    'js/identity.js',
    'js/draw_scene.js',
    'js/idari.js',
    'vendor/milsymbol.js',
    'js/features/app6.js',
    'js/features/app6_nesneler.js',
    'js/places.js',
    'js/route_select.js',
    'js/coverage.js',
    'js/analysis_layers.js',
    'js/live.js',
    'js/feeds.js',
    'js/tools.js',
    'js/range_circle.js',
    'js/defense.js',
    'js/remote_entities.js',
    'js/imagery_order.js',
    'js/measure.js',
    'js/layers.js',
    'js/asterix.js',
    'js/msaw.js',
    'js/place_search.js',
    'js/zone_alert.js',
    'js/channel.js'
  ];

  // Inserted scripts that are not async run one after the other in list order,
  // and each one's load event comes before the next one runs: the globals a
  // script registered exist before the next script, as with written tags.
  var parent = document.currentScript ? document.currentScript.parentNode : document.body;
  Z.scripts.forEach(function (src) {
    var s = document.createElement('script');
    s.src = src;
    s.async = false;
    s.onload = Z.publish;
    parent.appendChild(s);
  });
})();
