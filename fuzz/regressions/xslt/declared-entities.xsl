<!DOCTYPE xsl:stylesheet [<!ENTITY nbsp "&#160;"><!ENTITY price "Цена:&nbsp;">]>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="text"/>
<xsl:template match="/">Цена:&nbsp;100 &price;<xsl:value-of select="exp/car/out_price"/></xsl:template>
</xsl:stylesheet>
