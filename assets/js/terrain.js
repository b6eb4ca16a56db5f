// Terrain heights for the window: each answer names the request it answers.
// A point the globe cannot give a height for is answered null, never 0.0: with
// no terrain provider, a failed sample or a height that is not a finite number.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;

  function answer(requestId, heights) {
    Z.call('onTerrainHeightsResult', JSON.stringify({ request_id: String(requestId || ''), heights: heights }));
  }

  function height(h) { return (typeof h === 'number' && isFinite(h)) ? h : null; }

  function coord(v) {
    var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    return (typeof n === 'number' && isFinite(n)) ? n : null;
  }

  // The point as a cartographic, or null for a point without usable coordinates.
  // Its height starts undefined: a point the sampler never reaches (off the tiling,
  // or no height in its tile) must not keep a made-up 0 m.
  function cartographic(p) {
    var lon = coord(p && p.lon), lat = coord(p && p.lat);
    if (lon === null || lat === null || Math.abs(lat) > 90) return null;
    var c = C.Cartographic.fromDegrees(lon, lat);
    c.height = undefined;
    return c;
  }

  function sample(points, requestId) {
    if (!Array.isArray(points)) {
      answer(requestId, []);
      return;
    }
    var viewer = Z.viewer;
    var carto = points.map(cartographic);
    var valid = carto.filter(function (c) { return c !== null; });
    var tp = viewer && viewer.terrainProvider;
    // The ellipsoid has no terrain: its 0 m is no reading.
    if (!valid.length || !tp || tp instanceof C.EllipsoidTerrainProvider) {
      answer(requestId, carto.map(function () { return null; }));
      return;
    }
    // Heights of the valid points, back in request order.
    function reply(heightOf) {
      answer(requestId, carto.map(function (c) { return c === null ? null : height(heightOf(c)); }));
    }
    var level = Z.num(Z.config.TERRAIN_SAMPLE_LEVEL, 11);
    var run;
    try {
      run = tp.availability ? C.sampleTerrainMostDetailed(tp, valid) : C.sampleTerrain(tp, level, valid);
    } catch (e) {
      run = Promise.reject(e);
    }
    Promise.resolve(run).then(function () {
      // The sampler fills in the very positions it was given; one it could not
      // sample keeps its undefined height.
      reply(function (c) { return c.height; });
    }).catch(function (e) {
      console.error('[Terrain] sampling failed: ' + e);
      // The globe's own surface as a last resort; where it has no tile, no height.
      var globe = viewer.scene && viewer.scene.globe;
      reply(function (c) { return globe ? globe.getHeight(c) : undefined; });
    });
  }

  // A request made while the map server's terrain is still loading waits for it:
  // the ellipsoid's answer would be no answer.
  function whenTerrain(points, requestId) {
    if (!Z.terrainLoading) return sample(points, requestId);
    Z.terrainLoading.then(function () { sample(points, requestId); });
  }

  Z.api.getTerrainHeightsDirect = function (points, requestId) { whenTerrain(points, requestId); };
  Z.api.getTerrainHeights = function (text, requestId) {
    var pts;
    try { pts = JSON.parse(text); } catch (e) { pts = null; }
    whenTerrain(pts, requestId);
  };
})();
