// Terrain heights for the window: each answer names the request it answers.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;

  function answer(requestId, heights) {
    Z.call('onTerrainHeightsResult', JSON.stringify({ request_id: String(requestId || ''), heights: heights }));
  }

  function sample(points, requestId) {
    var viewer = Z.viewer;
    if (!viewer || !Array.isArray(points)) {
      answer(requestId, []);
      return;
    }
    var carto = points.map(function (p) {
      return C.Cartographic.fromDegrees(Z.num(p && p.lon), Z.num(p && p.lat));
    });
    var tp = viewer.terrainProvider;
    if (!carto.length || !tp || tp instanceof C.EllipsoidTerrainProvider) {
      answer(requestId, carto.map(function () { return 0.0; }));
      return;
    }
    var level = Z.num(Z.config.TERRAIN_SAMPLE_LEVEL, 11);
    var run = tp.availability ? C.sampleTerrainMostDetailed(tp, carto) : C.sampleTerrain(tp, level, carto);
    Promise.resolve(run).then(function (res) {
      answer(requestId, res.map(function (c) { return isFinite(c.height) ? c.height : 0.0; }));
    }).catch(function (e) {
      console.error('[Terrain] sampling failed: ' + e);
      // The globe's own surface as a last resort.
      answer(requestId, carto.map(function (c) {
        var h = viewer.scene.globe.getHeight(c);
        return isFinite(h) ? h : 0.0;
      }));
    });
  }

  window.getTerrainHeightsDirect = function (points, requestId) { sample(points, requestId); };
  window.getTerrainHeights = function (text, requestId) {
    var pts;
    try { pts = JSON.parse(text); } catch (e) { pts = []; }
    sample(pts, requestId);
  };
})();
