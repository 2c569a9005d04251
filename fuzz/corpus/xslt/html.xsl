<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:msxsl="urn:schemas-microsoft-com:xslt" xmlns:exsl="http://exslt.org/common" xmlns:str="http://exslt.org/strings">
<xsl:output method="html" encoding="UTF-16"/>
<xsl:key name="by-storage" match="car" use="storage/@id"/>
<xsl:variable name="t"><a>1</a><a>2</a></xsl:variable>
<xsl:template match="/"><html><head><title>Т</title></head><body>
<xsl:for-each select="exp/car"><xsl:sort select="out_price" data-type="number"/><p><xsl:value-of select="concat(body_num, ' ', translate(marka_model, 'ВАЗ', 'vaz'))"/> <xsl:value-of select="format-number(out_price, '#,##0.00')"/> <xsl:value-of select="count(key('by-storage', storage/@id))"/> <xsl:value-of select="sum(msxsl:node-set($t)/a) + count(exsl:node-set($t)/a)"/> <xsl:value-of select="str:padding(3, '-')"/></p></xsl:for-each>
</body></html></xsl:template>
</xsl:stylesheet>
